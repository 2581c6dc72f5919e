// The second step of an install (install.h): the planned changes checked against the folders as
// they are, and printed, before anything is changed. Each module file is copied only where
// nothing but a different regular file is in its way; every folder written must be writable, and
// no file written over may be read-only.
#pragma once

#include <optional>
#include <ostream>
#include <vector>

#include "files/user_file.h"
#include "install/install.h"
#include "install/install_plan.h"

namespace install {

// A module to copy, and the file it replaces there, as read.
struct Copy {
  const Ours* gauge;
  fs::path path;
  std::optional<files::Seen> replaces;
};

// The copies the plan needs (a module already there byte for byte needs none), and what the run
// is to change, printed. Throws std::runtime_error, with nothing changed, for a folder or link in
// a module's way, a folder that cannot be written, or a read-only file to write over.
std::vector<Copy> CheckPlan(const InstallOptions& o, const Plan& p, std::ostream& out);

// How to find the gauges in the simulator when they are in a pop-up window; "" otherwise.
std::string Opening(const InstallOptions& o, const Plan& p);

}  // namespace install
