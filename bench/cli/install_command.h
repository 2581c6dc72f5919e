// `gaugebench install` and `gaugebench uninstall`: our gauges into a simulator's Gauges folder and
// an aircraft's panel.cfg, and out again (see install/install.h).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

// install --sim SIMDIR --aircraft NAME [--window N] [--at X,Y] [--scale PERCENT] [--dry-run]
//         [--gauges DIR] [--sample PANEL.CFG]
// uninstall --sim SIMDIR --aircraft NAME [--dry-run]
// Returns the exit status; bad use throws UsageError, other failures std::runtime_error.
int RunInstall(const std::vector<std::string>& args, std::ostream& out, bool uninstall = false);

}  // namespace cli
