// Text helpers every area of the bench shares: case folding, UTF-8, quoting, numbers written in
// hex, and whole numbers read from text people typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// `s` with ASCII letters in lower case; other bytes as they are, whatever the C locale says
// (module, file and key names compare alike on every machine).
std::string Lower(std::string s);

// Appends the code point `cp` to `out` as UTF-8. A surrogate (U+D800 to U+DFFF) or a value past
// U+10FFFF is no character: it is written as U+FFFD, so `out` never gains ill-formed UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// `s` in double quotes, for messages that name what a user wrote.
std::string Quoted(std::string_view s);

// A number as people read guest addresses and words: "0x1000F0A4".
std::string HexNumber(uint64_t value);

// The local time now in strftime's `format` (at most 31 characters of output).
std::string LocalTime(const char* format);

// A whole number read from text, or why the text is not one.
struct WholeNumber {
  std::optional<int64_t> value;
  std::string error;  // empty when `value` holds the number
};

// Reads `digits` as a whole number in `base` (10 or 16): an optional leading '-', then one or more
// digits of that base and nothing else (no '+', no blanks, no "0x": the caller trims and strips
// prefixes). A number outside [min, max] is an error, never a wrapped value.
WholeNumber ParseWhole(std::string_view digits, int64_t min, int64_t max, unsigned base = 10);

// A number as users type it on the command line, in scenario files and in the page's requests: a
// whole number in decimal or 0x hex, optionally negative ("-0x10"), by the rule above; nullopt when
// the text is not one.
std::optional<int64_t> ParseInteger(std::string_view text);
// A real number: a whole number in either form, or a decimal number as strtod reads the whole text
// (no leading blank; "nan" and "inf" included, for callers that compare with them); nullopt when
// the text is not one.
std::optional<double> ParseReal(std::string_view text);

}  // namespace text
