/*
 * Parses request bodies with a hand-written cursor: Reader walks a string_view, skipping JSON
 * whitespace, and throws std::invalid_argument with the byte offset where it stopped.
 * JsonObject::Read uses it for one flat object kept in a map that rejects repeated keys; Parse and
 * ParseList add size limits and demand only whitespace after the value. The getters check kind and
 * range only when a key is asked for.
 */
#include "serve/http/json_read.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "text/text.h"

namespace serve {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail(std::string("expected '") + c + "'");
  }
  bool done() {
    space();
    return i_ == s_.size();
  }
  // The offset is i_ at the time of failure, which for some errors is one past the offending byte
  // already consumed.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument("the request body is not a flat JSON object: " + what + " at byte " + std::to_string(i_));
  }

  // Bytes from 0x20 upward, invalid UTF-8 included, are copied as they are; only escapes are
  // rewritten.
  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) fail("unterminated string");
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) fail("short \\u escape");
          unsigned code = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (d < 0) fail("bad \\u escape");
            code = code * 16 + static_cast<unsigned>(d);
          }
          // UTF-8 of the code unit; surrogates are not needed by any request and stay refused.
          if (code >= 0xD800 && code <= 0xDFFF) fail("surrogate in a \\u escape");
          text::AppendUtf8(out, code);
          break;
        }
        default:
          fail("bad escape");
      }
    }
  }

  // word() matches a bare prefix, so "trueX" reads true and leaves X for the caller to refuse;
  // null keeps the default Kind::Null.
  JsonValue value() {
    space();
    JsonValue v;
    if (i_ >= s_.size()) fail("missing value");
    const char c = s_[i_];
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      v.text = string();
    } else if (word("true")) {
      v.kind = JsonValue::Kind::Bool;
      v.boolean = true;
    } else if (word("false")) {
      v.kind = JsonValue::Kind::Bool;
    } else if (word("null")) {
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // The scan takes every digit, dot, e, E, + and -, so "1-2" is one token that strtod stops
      // short of and refuses; "1e999" parses to infinity and is refused by isfinite.
      size_t end = i_ + 1;
      while (end < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[end])) || s_[end] == '.' || s_[end] == 'e' ||
                                 s_[end] == 'E' || s_[end] == '+' || s_[end] == '-'))
        ++end;
      if (end - i_ > 40) fail("number too long");
      const std::string digits(s_.substr(i_, end - i_));
      char* stop = nullptr;
      v.number = std::strtod(digits.c_str(), &stop);
      if (stop != digits.c_str() + digits.size() || !std::isfinite(v.number)) fail("bad number");
      v.kind = JsonValue::Kind::Number;
      i_ = end;
    } else {
      fail("unexpected character");
    }
    return v;
  }

 private:
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// value() has no case for { or [, so a nested value fails as an unexpected character; emplace's
// false second catches repeated keys.
template <class R>
JsonObject JsonObject::Read(R& r) {
  JsonObject out;
  r.expect('{');
  if (!r.take('}')) {
    do {
      std::string key = r.string();
      r.expect(':');
      JsonValue v = r.value();
      if (!out.values_.emplace(std::move(key), std::move(v)).second) r.fail("repeated key");
    } while (r.take(','));
    r.expect('}');
  }
  return out;
}

JsonObject JsonObject::Parse(std::string_view body) {
  if (body.size() > kMaxJsonRequest)
    throw std::invalid_argument("the request body is over " + std::to_string(kMaxJsonRequest) + " bytes");
  Reader r(body);
  // A body of whitespace only is an empty object, so routes whose keys are all optional take an
  // empty POST.
  if (r.done()) return {};  // an empty body is an empty object
  JsonObject out = Read(r);
  if (!r.done()) r.fail("text after the object");
  return out;
}

std::vector<JsonObject> JsonObject::ParseList(std::string_view body, size_t maxBytes, size_t maxItems) {
  if (body.size() > maxBytes) throw std::invalid_argument("the request body is over " + std::to_string(maxBytes) + " bytes");
  Reader r(body);
  // This refusal carries no byte offset, unlike Reader::fail.
  if (!r.take('[')) throw std::invalid_argument("the request body is not a JSON array of flat objects");
  std::vector<JsonObject> out;
  if (!r.take(']')) {
    do {
      // The check runs before each push, so exactly maxItems objects are taken and one more
      // throws.
      if (out.size() == maxItems) throw std::invalid_argument("the list holds more than " + std::to_string(maxItems) + " objects");
      out.push_back(Read(r));
    } while (r.take(','));
    r.expect(']');
  }
  if (!r.done()) r.fail("text after the list");
  return out;
}

std::optional<long long> JsonObject::optionalInteger(const std::string& key, long long low, long long high) const {
  const auto it = values_.find(key);
  // null counts as absent, so optional keys may be sent as null.
  if (it == values_.end() || it->second.kind == JsonValue::Kind::Null) return std::nullopt;
  const JsonValue& v = it->second;
  // The floor test refuses fractions such as 2.5, while 3.0 or 3e0 pass as 3; bounds are compared
  // as doubles.
  if (v.kind != JsonValue::Kind::Number || v.number != std::floor(v.number) || v.number < static_cast<double>(low) ||
      v.number > static_cast<double>(high))
    throw std::invalid_argument(key + " is not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return static_cast<long long>(v.number);
}

long long JsonObject::integer(const std::string& key, long long low, long long high) const {
  const auto value = optionalInteger(key, low, high);
  if (!value) throw std::invalid_argument("missing " + key);
  return *value;
}

std::string JsonObject::text(const std::string& key, size_t maxLength) const {
  const auto it = values_.find(key);
  // A key holding a non-string is reported as missing; the length limit counts bytes after
  // unescaping.
  if (it == values_.end() || it->second.kind != JsonValue::Kind::String) throw std::invalid_argument("missing text " + key);
  if (it->second.text.size() > maxLength) throw std::invalid_argument(key + " is longer than " + std::to_string(maxLength) + " bytes");
  return it->second.text;
}

bool JsonObject::flag(const std::string& key) const {
  const auto it = values_.find(key);
  // null is read as false like an absent key; 0 or 1 are refused, not converted.
  if (it == values_.end() || it->second.kind == JsonValue::Kind::Null) return false;
  if (it->second.kind != JsonValue::Kind::Bool) throw std::invalid_argument(key + " is not true or false");
  return it->second.boolean;
}

}  // namespace serve
