// Finding a file as the simulator's file system finds it: names match without regard to letter
// case. The one rule for the panel reader (backgrounds named in panel.cfg), the installer (the
// simulator's folders, the modules already there) and the backup names of safe writes.
#pragma once

#include <optional>
#include <string>

namespace files {

// The entry of `folder` named `name` in any letter case: the exact name when anything has it (a
// link too, even one that leads nowhere), else, of the names that differ from it only in letter
// case, the first in byte order. Of the ways to break a tie this is the strictest: the same folder
// always gives the same file, whatever order the system lists its entries in, and an exact name
// is never passed over for another. nullopt when nothing matches or the folder cannot be read.
std::optional<std::string> FindInAnyCase(const std::string& folder, const std::string& name);

// A file named as a panel builder on Windows names it: `name` relative to `folder` (or absolute),
// its parts separated by `\` or `/`, each part found with FindInAnyCase. nullopt when a part is
// not there.
std::optional<std::string> FindPathInAnyCase(const std::string& folder, const std::string& name);

}  // namespace files
