#include "numbers.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace cli {

std::optional<int64_t> ParseInteger(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string body = negative ? text.substr(1) : text;
  if (body.empty() || !std::isdigit(static_cast<unsigned char>(body[0]))) return std::nullopt;
  const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  const unsigned base = hex ? 16 : 10;
  // The magnitude in unsigned arithmetic, refused as soon as it leaves the int64_t range (one
  // more for a negative number), so no text wraps around to another value.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  uint64_t magnitude = 0;
  for (size_t i = hex ? 2 : 0; i < body.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    unsigned digit;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (hex && std::isxdigit(c)) {
      digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (magnitude > (limit - digit) / base) return std::nullopt;
    magnitude = magnitude * base + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(magnitude);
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
