// The numbers a request's parameters carry.
#pragma once

#include <optional>
#include <string>

namespace serve {

// Whole numbers in decimal or 0x hex, with an optional sign.
std::optional<long long> Integer(const std::string& text);
// Decimal numbers as strtod reads them (finite, no leading space, at most 64 characters), or
// whole numbers in 0x hex.
std::optional<double> Real(const std::string& text);

}  // namespace serve
