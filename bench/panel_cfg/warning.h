// A message about a panel file, tied to the line it is about.
#pragma once

#include <string>

namespace panel {

// What a warning is about, for a caller that treats some differently. kGaugeOutside: a gauge
// whose box lies wholly outside its window; the panel loads and draws as the file says (nothing
// of that gauge shows), so it is advice to the user, never a reason to refuse the file.
// kRepeatedGauge: a window lists the same gaugeNN on two lines; the panel loads both, but the
// simulator may read only one of them.
enum class WarningKind { kGeneral, kGaugeOutside, kRepeatedGauge };

struct Warning {
  std::string file;
  int line = 0;  // 0 when the warning belongs to no line
  std::string message;
  WarningKind kind = WarningKind::kGeneral;
  // "FILE:LINE: message" ("FILE: message" without a line)
  std::string text() const { return line > 0 ? file + ":" + std::to_string(line) + ": " + message : file + ": " + message; }
};

}  // namespace panel
