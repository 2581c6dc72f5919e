#include "numbers.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "text.h"

namespace cli {

std::optional<int64_t> ParseInteger(const std::string& text) {
  // "0x" (after the sign) selects hex digits; the digits themselves follow the one rule of whole
  // numbers read from text.
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view body = std::string_view(text).substr(negative ? 1 : 0);
  const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (hex && body[2] == '-') return std::nullopt;
  const std::string digits = hex ? (negative ? "-" : "") + std::string(body.substr(2)) : text;
  return text::ParseWhole(digits, INT64_MIN, INT64_MAX, hex ? 16 : 10).value;
}

std::optional<double> ParseReal(const std::string& text) {
  if (auto i = ParseInteger(text)) return static_cast<double>(*i);
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  try {
    size_t used = 0;
    const double v = std::stod(text, &used);
    if (used == text.size()) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string FormatReal(double value) {
  char b[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(b, sizeof b, "%.*g", precision, value);
    double back = 0;
    if (std::sscanf(b, "%lf", &back) == 1 && back == value) break;
  }
  return b;
}

}  // namespace cli
