/*
 * Shared text helpers: ASCII-only case folding, UTF-8 encoding, quoting, hex output, local time,
 * and reading numbers typed by people. ParseWhole is the one strict reader of whole numbers,
 * returning either a value or a message. ParseInteger picks decimal or hex from a "0x" prefix and
 * hands the digits to ParseWhole over the full int64 range. ParseReal tries that first and falls
 * back to strtod over the whole text.
 */
#include "text.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <stdexcept>

namespace text {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two bytes, for example U+00E9: 0xE9 >> 6 is 3, giving lead 0xC3, then 0xE9 & 0x3F is 0x29,
    // giving 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // After the clamp above, cp >> 18 is at most 4, so the lead byte is at most 0xF4.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string HexNumber(uint64_t value) {
  // 24 bytes hold "0x", up to 16 hex digits and the NUL.
  char out[24];
  std::snprintf(out, sizeof out, "0x%llX", static_cast<unsigned long long>(value));
  return out;
}

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is at least any base, so the digit test in ParseWhole refuses every non-digit character.
  return 99;
}

}  // namespace

WholeNumber ParseWhole(std::string_view digits, int64_t min, int64_t max, unsigned base) {
  if (base != 10 && base != 16) throw std::logic_error("ParseWhole reads base 10 or 16");
  if (min > max) throw std::logic_error("ParseWhole given an empty range");
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  const bool negative = !digits.empty() && digits[0] == '-';
  const std::string_view body = negative ? digits.substr(1) : digits;
  if (body.empty()) return {std::nullopt, "not a whole number: no digits"};
  // The magnitude in unsigned arithmetic, refused as soon as it passes what the range allows on
  // its side of zero, so no text wraps around to another value.
  const uint64_t limit = negative ? (min < 0 ? uint64_t{0} - static_cast<uint64_t>(min) : 0)
                                  : (max > 0 ? static_cast<uint64_t>(max) : 0);
  uint64_t magnitude = 0;
  bool over = false;
  for (const char c : body) {
    const int digit = DigitValue(c);
    if (digit >= static_cast<int>(base)) {
      const std::string shown = c == ' ' || c == '\t' ? "a blank"
                                : std::isprint(static_cast<unsigned char>(c)) ? "'" + std::string(1, c) + "'"
                                                                               : "a control character";
      return {std::nullopt, "not a whole number: " + shown + " where a digit belongs"};
    }
    // magnitude * base + digit stays within limit exactly when magnitude is at most (limit -
    // digit) / base. With base 10 and limit 127: magnitude 12 plus digit 7 passes (120 / 10 = 12),
    // while digit 8 fails (119 / 10 = 11). The loop keeps going after overflow, so a later bad
    // character still reports as such.
    if (static_cast<uint64_t>(digit) > limit || magnitude > (limit - static_cast<uint64_t>(digit)) / base) over = true;
    if (!over) magnitude = magnitude * base + static_cast<uint64_t>(digit);
  }
  if (over) return {std::nullopt, "out of range " + range};
  int64_t value;
  if (!negative) {
    value = static_cast<int64_t>(magnitude);
  } else {
    // 2^63 has no positive int64 form to negate, so INT64_MIN is taken directly.
    value = magnitude == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  // The limit bounds only the side away from zero, so a range such as 5 to 9 still needs this
  // check for "3".
  if (value < min || value > max) return {std::nullopt, "out of range " + range};
  return {value, ""};
}

std::string LocalTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // strftime returns 0 when the text does not fit in 32 bytes, and then the result is empty.
  if (std::strftime(text, sizeof text, format, &local) == 0) return "";
  return text;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  // "0x" (after the sign) selects hex digits; the digits themselves follow the one rule above.
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view body = text.substr(negative ? 1 : 0);
  // Plain "0x" is not hex; it goes to decimal and fails at the 'x'.
  const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  // Without this, "0x-5" would pass "-5" to ParseWhole and read as a negative number.
  if (hex && body[2] == '-') return std::nullopt;
  // For "-0x10", the digits become "-10" in base 16, giving -16.
  const std::string digits = hex ? (negative ? "-" : "") + std::string(body.substr(2)) : std::string(text);
  return ParseWhole(digits, INT64_MIN, INT64_MAX, hex ? 16 : 10).value;
}

std::optional<double> ParseReal(std::string_view text) {
  // Whole numbers come out exact through ParseInteger's rules before strtod sees the text.
  if (auto i = ParseInteger(text)) return static_cast<double>(*i);
  // strtod would skip leading blanks, so they are refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  const std::string s(text);  // strtod wants the terminating NUL
  char* end = nullptr;
  const double value = std::strtod(s.c_str(), &end);
  // Any character strtod did not consume makes the whole text fail.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return value;
}

}  // namespace text
