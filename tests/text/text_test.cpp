// The shared text helpers: whole numbers read by one rule, case folding, UTF-8, quoting, hex.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "text.h"

namespace {

struct WholeCase {
  std::string text;
  int64_t min, max;
  unsigned base;
  std::optional<int64_t> value;
  std::string error;  // a part of the error text when there is no value
};

TEST(ParseWhole, OneRuleForEveryCaller) {
  const WholeCase cases[] = {
      {"0", 0, 10, 10, 0, ""},
      {"42", 0, 100, 10, 42, ""},
      {"-7", -10, 10, 10, -7, ""},
      {"007", 0, 10, 10, 7, ""},
      {"-0", 0, 10, 10, 0, ""},
      {"ff", 0, 1000, 16, 255, ""},
      {"-7FFFFFFFFFFFFFFF", INT64_MIN, INT64_MAX, 16, -INT64_MAX, ""},
      {"9223372036854775807", INT64_MIN, INT64_MAX, 10, INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, 10, INT64_MIN, ""},
      // The rule: no sign but '-', no blanks, no prefix, digits of the base only.
      {"+1", 0, 10, 10, std::nullopt, "'+' where a digit belongs"},
      {" 1", 0, 10, 10, std::nullopt, "a blank where a digit belongs"},
      {"1 ", 0, 10, 10, std::nullopt, "a blank where a digit belongs"},
      {"", 0, 10, 10, std::nullopt, "no digits"},
      {"-", -10, 10, 10, std::nullopt, "no digits"},
      {"--1", -10, 10, 10, std::nullopt, "'-' where a digit belongs"},
      {"1-", -10, 10, 10, std::nullopt, "'-' where a digit belongs"},
      {"0x10", 0, 100, 10, std::nullopt, "'x' where a digit belongs"},
      {"1f", 0, 100, 10, std::nullopt, "'f' where a digit belongs"},
      {"1.5", 0, 100, 10, std::nullopt, "'.' where a digit belongs"},
      {std::string("1\0", 2), 0, 100, 10, std::nullopt, "a control character"},
      // The caller's range, on either side of zero; overflow never wraps.
      {"11", 0, 10, 10, std::nullopt, "out of range 0 to 10"},
      {"-1", 0, 10, 10, std::nullopt, "out of range 0 to 10"},
      {"5", 10, 20, 10, std::nullopt, "out of range 10 to 20"},
      {"-5", -20, -10, 10, std::nullopt, "out of range -20 to -10"},
      {"9223372036854775808", INT64_MIN, INT64_MAX, 10, std::nullopt, "out of range"},
      {"-9223372036854775809", INT64_MIN, INT64_MAX, 10, std::nullopt, "out of range"},
      {"18446744073709551617", INT64_MIN, INT64_MAX, 10, std::nullopt, "out of range"},
      {"99999999999999999999999999", 0, 255, 10, std::nullopt, "out of range 0 to 255"},
      {"10000000000000000", INT64_MIN, INT64_MAX, 16, std::nullopt, "out of range"},
  };
  for (const WholeCase& c : cases) {
    const text::WholeNumber n = text::ParseWhole(c.text, c.min, c.max, c.base);
    EXPECT_EQ(n.value, c.value) << '"' << c.text << '"';
    if (c.value) {
      EXPECT_EQ(n.error, "") << '"' << c.text << '"';
    } else {
      EXPECT_NE(n.error.find(c.error), std::string::npos) << '"' << c.text << "\": " << n.error;
    }
  }
}

TEST(TextHelpers, LowerQuotedHex) {
  EXPECT_EQ(text::Lower("Twin.GAU"), "twin.gau");
  EXPECT_EQ(text::Lower("\xC4Z"), "\xC4z");  // bytes past ASCII as they are
  EXPECT_EQ(text::Lower("@[`{AZaz"), "@[`{azaz");  // the letters' neighbours stay
  EXPECT_EQ(text::Quoted("Other!Clock"), "\"Other!Clock\"");
  EXPECT_EQ(text::HexNumber(0x1000F0A4), "0x1000F0A4");
  EXPECT_EQ(text::HexNumber(0), "0x0");
  EXPECT_EQ(text::HexNumber(UINT64_MAX), "0xFFFFFFFFFFFFFFFF");
}

struct Utf8Case {
  char32_t cp;
  std::string bytes;
};

TEST(TextHelpers, AppendUtf8) {
  const Utf8Case cases[] = {
      {0x0, std::string(1, '\0')},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // No character: the strictest of the copies this replaced refused surrogates, one wrote them
      // as three bytes; none may reach a page or a message as ill-formed UTF-8.
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const Utf8Case& c : cases) {
    std::string out = "x";
    text::AppendUtf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

}  // namespace
