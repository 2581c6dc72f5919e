// `gaugebench install`: our gauges into a simulator's Gauges folder and an aircraft's panel.cfg.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

// install --sim SIMDIR --aircraft NAME [--window N] [--at X,Y] [--dry-run] [--gauges DIR]
// Returns the exit status; bad use throws UsageError, other failures std::runtime_error.
int RunInstall(const std::vector<std::string>& args, std::ostream& out);

}  // namespace cli
