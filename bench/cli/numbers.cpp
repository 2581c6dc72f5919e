/*
 * Formats a double as the shortest %g text, from 1 to 17 significant digits, that sscanf reads
 * back as exactly the same value.
 */
#include "cli/numbers.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "text/text.h"

namespace cli {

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
