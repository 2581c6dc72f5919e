// `gaugebench panel`: load a panel.cfg, render every visible window to PNG, print the warnings.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "panel/panel.h"

namespace panel {

struct CommandOptions {
  std::string cfg;     // panel.cfg
  std::string gauges;  // folder of the .gau files
  std::string output;  // OUT.png: the first visible window; the next ones OUT-2.png, OUT-3.png...
  std::string rules;   // optional KeyEvent rules file for the simulator
  std::vector<std::pair<uint32_t, double>> sets;  // host variables set before the update
  bool verbose = false;  // also list the sections and keys passed over
  uint64_t memoryBudget = kDefaultMemoryBudget;          // of the whole panel
  uint64_t moduleMemory = host::kDefaultHostMemoryLimit;  // host memory each module may use
};

// The PNG file of the n-th visible window (n from 1): OUT.png, OUT-2.png, ...
std::string WindowOutputPath(const std::string& output, int n);

// Returns the exit status: 0, or 1 when the panel has gauge lines and none of them loaded (the
// PNGs and warnings are written all the same). A configuration that cannot be read throws
// std::runtime_error, before anything is written.
int RunCommand(const CommandOptions& options, std::ostream& out);

}  // namespace panel
