/*
 * Decides from a parsed request's headers alone whether the server takes it, checking body framing
 * and declared size first, then Host, Origin and Sec-Fetch-Site; the first check that fails picks
 * the status and message. DropMultipleRanges separately clears requests for several ranges.
 */
#include "serve/http/gate.h"

#include "text/text.h"

namespace serve {
namespace {

using text::Lower;

// Case-insensitive; with port 8080, "LOCALHOST:8080" passes but bare "localhost" does not, since a
// host without a port is taken only on port 80.
bool SameHost(const std::string& value, int port) {
  const std::string host = Lower(value), suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost"})
    if (host == name + suffix || (port == 80 && host == name)) return true;
  return false;
}

// Any other method, unknown ones included, counts as changing state.
bool StateChanging(const std::string& method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

}  // namespace

std::optional<Refusal> CheckRequest(const httplib::Request& req, int port, size_t maxBody) {
  const bool changing = StateChanging(req.method);
  const bool hasBody = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
  // Checked before Content-Length, so a request carrying both gets 411.
  if (req.has_header("Transfer-Encoding"))
    return Refusal{411, "request bodies must come with a Content-Length"};
  if (hasBody && req.has_header("Content-Encoding"))
    return Refusal{415, "compressed request bodies are not taken"};
  if (req.get_header_value_count("Content-Length") > 1)
    return Refusal{400, "more than one Content-Length"};
  if (req.has_header("Content-Length")) {
    const std::string& text = req.get_header_value("Content-Length");
    // At most 18 digits keeps std::stoull from overflowing, so it cannot throw; the echoed text is
    // capped at 32 bytes.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
      return Refusal{400, "Content-Length \"" + text.substr(0, 32) + "\" is not a length"};
    const unsigned long long length = std::stoull(text);
    if (length > maxBody)
      return Refusal{413, "request body of " + text + " bytes; at most " + std::to_string(maxBody) + " are taken"};
  } else if (changing) {
    // Without a length httplib reads a body up to the end of the connection.
    return Refusal{411, req.method + " needs a Content-Length (0 for none)"};
  }

  // Exactly one Host header is required.
  if (req.get_header_value_count("Host") != 1 || !SameHost(req.get_header_value("Host"), port))
    return Refusal{403, "this server answers only to 127.0.0.1:" + std::to_string(port) + " and localhost:" +
                            std::to_string(port)};
  if (req.has_header("Origin")) {
    const std::string origin = Lower(req.get_header_value("Origin")), suffix = ":" + std::to_string(port);
    if (req.get_header_value_count("Origin") != 1 ||
        (origin != "http://127.0.0.1" + suffix && origin != "http://localhost" + suffix))
      return Refusal{403, "requests from other sites are not taken"};
  }
  // Sec-Fetch-Site is checked only when sent, so a request without it passes, and "none" is taken
  // as well as same-origin.
  if (changing && req.has_header("Sec-Fetch-Site")) {
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site != "same-origin" && site != "none") return Refusal{403, "requests from other sites are not taken"};
  }
  return std::nullopt;
}

void DropMultipleRanges(httplib::Request& req) {
  if (req.ranges.size() > 1) req.ranges.clear();
}

}  // namespace serve
