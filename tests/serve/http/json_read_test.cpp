// The request bodies the routes read: flat JSON objects, and everything else refused.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "serve/http/json_read.h"

namespace {

// integer(name, lo, hi) refuses values outside [lo, hi] and values that are not whole, such as
// 2.5; text(name, n) refuses text longer than n.
TEST(JsonRequest, ReadsFlatObjectsAndRefusesTheRest) {
  const auto o = serve::JsonObject::Parse(R"( {"a": -12, "b": "t\u00e9\"x", "c": true, "d": null, "e": 2.5} )");
  EXPECT_EQ(o.integer("a", -100, 100), -12);
  EXPECT_EQ(o.text("b", 10), "t\xC3\xA9\"x");
  EXPECT_TRUE(o.flag("c"));
  EXPECT_FALSE(o.flag("missing"));
  EXPECT_EQ(o.optionalInteger("d", 0, 1), std::nullopt);
  EXPECT_THROW(o.integer("e", 0, 10), std::invalid_argument);
  EXPECT_THROW(o.integer("a", 0, 10), std::invalid_argument);
  EXPECT_THROW(o.text("b", 3), std::invalid_argument);
  // Refused: unclosed, nested object or array, trailing comma, bare key, trailing bytes, lone
  // surrogate, bad literal, raw newline in a string, number overflow, and a top level that is not
  // an object.
  for (const char* bad : {"{", "{\"a\":{}}", "{\"a\":[1]}", "{\"a\":1,}", "{a:1}", "{\"a\":1}{", "{\"a\":\"\\ud800\"}",
                          "{\"a\":tru}", "{\"a\":\"x\ny\"}", "{\"a\":1e999}", "\"a\""})
    EXPECT_THROW(serve::JsonObject::Parse(bad), std::invalid_argument) << bad;
}

}  // namespace
