// What the live page's server takes at all, checked before any route sees a request.
//
// The server listens on 127.0.0.1, but any web page the user opens in the same browser can send
// it requests. So a request is answered only when it names this server (Host 127.0.0.1:PORT or
// localhost:PORT, which also defeats a foreign name rebound to 127.0.0.1), when it does not come
// from another site (a foreign Origin, "null" included, or, for requests that change state,
// a browser's Sec-Fetch-Site other than same-origin), and when its body is small: a declared
// length within the limit, no chunked or compressed bodies (neither has a length to check first).
#pragma once

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>

namespace serve {

struct Refusal {
  int status = 400;
  std::string message;
};

// Why `req` is refused by the server on 127.0.0.1:`port`, or nothing when it is taken. The
// connection of a refused request is closed after the answer (its body, if any, is never read).
std::optional<Refusal> CheckRequest(const httplib::Request& req, int port, size_t maxBody);

// Drops the ranges of a request for several ranges at once (answered whole instead): their
// answer can be many times the size of what it covers.
void DropMultipleRanges(httplib::Request& req);

}  // namespace serve
