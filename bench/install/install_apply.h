// The third step of an install (install.h): the checked plan carried out. The record goes first,
// listing what is about to be done, so that a run killed halfway leaves what uninstall needs;
// then the Gauges folder (when there is none), the modules and panel.cfg, each through
// files/user_file.h over the version read and with a backup of what it writes over. When a step
// fails, what was done is taken back, newest first.
#pragma once

#include <ostream>
#include <vector>

#include "install/install.h"
#include "install/install_check.h"
#include "install/install_plan.h"

namespace install {

// Prints each change made. Throws std::runtime_error saying what failed and what was (and was
// not) taken back.
void ApplyPlan(Plan& p, const std::vector<Copy>& copies, std::ostream& out);

}  // namespace install
