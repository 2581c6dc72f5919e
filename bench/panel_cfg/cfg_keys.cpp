/*
 * Builds the section and key names the bench writes for windows and gauges, with 0 to 9 padded to
 * two digits.
 */
#include "panel_cfg/cfg_keys.h"

namespace panel {

std::string TwoDigits(int number) {
  std::string nn = std::to_string(number);
  if (number >= 0 && nn.size() < 2) nn.insert(0, 1, '0');
  return nn;
}

std::string WindowName(int window) { return "Window" + TwoDigits(window); }

std::string WindowSection(int window) { return "[" + WindowName(window) + "]"; }

std::string GaugeKey(int gauge) { return "gauge" + TwoDigits(gauge); }

}  // namespace panel
