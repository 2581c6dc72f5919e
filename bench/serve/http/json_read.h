// Just enough JSON reading for the page's requests: one flat object whose values are numbers,
// strings, true, false or null, or a list of such objects. Anything else (nesting, trailing text,
// a repeated key, more than kMaxJsonRequest bytes or the list's limits) is refused with
// std::invalid_argument naming what was wrong.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serve {

inline constexpr size_t kMaxJsonRequest = 4096;

struct JsonValue {
  enum class Kind { Null, Bool, Number, String } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
};

class JsonObject {
 public:
  static JsonObject Parse(std::string_view body);
  // A JSON array of flat objects, of at most maxBytes bytes and maxItems objects.
  static std::vector<JsonObject> ParseList(std::string_view body, size_t maxBytes, size_t maxItems);

  bool has(const std::string& key) const { return values_.count(key) != 0; }
  // A whole number from low to high; throws std::invalid_argument when absent or not one.
  long long integer(const std::string& key, long long low, long long high) const;
  // As integer(), or nullopt when the key is absent or null.
  std::optional<long long> optionalInteger(const std::string& key, long long low, long long high) const;
  std::string text(const std::string& key, size_t maxLength) const;
  bool flag(const std::string& key) const;  // false when absent

 private:
  template <class Reader>
  static JsonObject Read(Reader& r);
  std::map<std::string, JsonValue> values_;
};

}  // namespace serve
