// A message about a panel file, tied to the line it is about.
#pragma once

#include <string>

namespace panel {

struct Warning {
  std::string file;
  int line = 0;  // 0 when the warning belongs to no line
  std::string message;
  // "FILE:LINE: message" ("FILE: message" without a line)
  std::string text() const { return line > 0 ? file + ":" + std::to_string(line) + ": " + message : file + ": " + message; }
};

}  // namespace panel
