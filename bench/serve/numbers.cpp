/*
 * Parses the numeric text of parameters into optional integers and reals, giving nullopt rather
 * than throwing on anything unreadable. Real passes any text holding an x or X to Integer, so hex
 * reads the same in both.
 */
#include "numbers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace serve {

std::optional<long long> Integer(const std::string& text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  int base = 10;
  // Only a 0x prefix followed by at least one more character switches to hex. "0x" alone leaves i
  // at the end and fails below, and "-0x10" gives -16.
  if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  unsigned long long value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    // A character that is not a hex digit maps to 99 and fails like a digit above the base.
    // Stopping once value exceeds 2^56 keeps value*base within 64 bits, even in base 16.
    if (digit >= base || value > (1ull << 56)) return std::nullopt;
    value = value * base + digit;
  }
  return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

std::optional<double> Real(const std::string& text) {
  if (text.find_first_of("xX") != std::string::npos) {
    if (auto i = Integer(text)) return static_cast<double>(*i);
    return std::nullopt;
  }
  // strtod would skip leading whitespace on its own, so that is refused here, as is text longer
  // than 64 characters.
  if (text.empty() || text.size() > 64 || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Trailing characters are rejected, and so are results that are not finite (overflow, inf, nan).
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace serve
