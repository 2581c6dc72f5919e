// Guest machines shared by the gauges of one panel (or one scenario).
//
// Several modules go into one machine, each at a base of its own: an emulator engine holds about
// a megabyte whatever it runs, which one gauge module of a hundred-odd kilobytes should not pay
// alone. A machine takes at most kModulesPerMachine modules: the engine's bookkeeping of mapped
// ranges grows with the square of their number (each module maps a handful), so a few dozen per
// engine keep loading as fast as one.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "machine.h"

namespace host {

class MachinePool {
 public:
  static constexpr long kModulesPerMachine = 16;

  // A machine with room for one more module: give it to ModuleOptions::machine. The module keeps
  // it as long as it lives, and its place is free again when it is gone.
  std::shared_ptr<guest::Machine> get();
  size_t machines() const { return machines_.size(); }

 private:
  std::vector<std::shared_ptr<guest::Machine>> machines_;
};

}  // namespace host
