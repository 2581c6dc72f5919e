// Numbers as users type them on the command line and in scenario files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "text/text.h"

namespace cli {

// Whole numbers in decimal or 0x hex, and real numbers, by the bench's one rule (text.h).
using text::ParseInteger;
using text::ParseReal;
// The shortest text that reads back as the same double.
std::string FormatReal(double value);

}  // namespace cli
