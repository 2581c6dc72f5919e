#include "machine_pool.h"

#include <algorithm>

namespace host {

std::shared_ptr<guest::Machine> MachinePool::get() {
  // The pool holds one reference to each machine; each module loaded into it one more.
  const auto modules = [](const std::shared_ptr<guest::Machine>& m) { return m.use_count() - 1; };
  for (const auto& m : machines_)
    if (modules(m) < kModulesPerMachine) return m;
  machines_.push_back(std::make_shared<guest::Machine>());
  return machines_.back();
}

}  // namespace host
