// Reading a request's query parameters; what does not read is a BadRequest.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace serve {

// A bad request: answered with status 400 and the message.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The parameter `name`; BadRequest when it is missing.
const std::string& Param(const httplib::Request& req, const char* name);
// The whole number `name`, from `low` to `high`.
long long IntegerParam(const httplib::Request& req, const char* name, long long low, long long high);
// The count `name` (0 when missing).
uint64_t CountParam(const httplib::Request& req, const char* name);
// The query's parameters in the order written, repeats included (httplib's own list drops a
// key=value pair written twice).
std::vector<std::pair<std::string, std::string>> OrderedParams(const httplib::Request& req);

}  // namespace serve
