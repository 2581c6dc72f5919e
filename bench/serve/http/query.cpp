/*
 * Reads query parameters from an httplib request and turns an absent or unreadable value into a
 * BadRequest that names the parameter. Param, IntegerParam and CountParam look values up in
 * httplib's parsed map. OrderedParams splits the raw target again, so that order and repeats are
 * kept.
 */
#include "serve/http/query.h"

#include "text/text.h"

namespace serve {

const std::string& Param(const httplib::Request& req, const char* name) {
  auto it = req.params.find(name);
  if (it == req.params.end()) throw BadRequest(std::string("missing parameter ") + name);
  return it->second;
}

long long IntegerParam(const httplib::Request& req, const char* name, long long low, long long high) {
  const std::string& text = Param(req, name);
  const auto value = ::text::ParseInteger(text);
  // A value outside the bounds fails in the same way as text that is not a number: with
  // IntegerParam(req, "n", 1, 8) and n=9, the message is n "9" is not a whole number from 1 to 8.
  if (!value || *value < low || *value > high)
    throw BadRequest(std::string(name) + " \"" + text + "\" is not a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  return *value;
}

uint64_t CountParam(const httplib::Request& req, const char* name) {
  // Unlike Param, a missing count is not an error. A negative one is, so the cast below never
  // wraps.
  if (!req.has_param(name)) return 0;
  const auto value = ::text::ParseInteger(req.get_param_value(name));
  if (!value || *value < 0) throw BadRequest(std::string(name) + " is not a count");
  return static_cast<uint64_t>(*value);
}

std::vector<std::pair<std::string, std::string>> OrderedParams(const httplib::Request& req) {
  std::vector<std::pair<std::string, std::string>> params;
  const size_t query = req.target.find('?');
  if (query == std::string::npos) return params;
  size_t at = query + 1;
  // The <= lets the loop visit the empty piece after a final '&', which is then skipped: "?a=1&&b"
  // gives (a,"1") and (b,"").
  while (at <= req.target.size()) {
    size_t end = req.target.find('&', at);
    if (end == std::string::npos) end = req.target.size();
    const std::string piece = req.target.substr(at, end - at);
    const size_t eq = piece.find('=');
    if (!piece.empty())
      params.emplace_back(httplib::detail::decode_url(piece.substr(0, eq), true),
                          eq == std::string::npos ? "" : httplib::detail::decode_url(piece.substr(eq + 1), true));
    at = end + 1;
  }
  return params;
}

}  // namespace serve
