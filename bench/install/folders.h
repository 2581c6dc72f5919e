// The folders an install works in: SIMDIR, its Aircraft/NAME/Panel with panel.cfg, and its
// Gauges folder. Names are matched without regard to letter case, as the simulator's file system
// does, the exact name first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace install {

namespace fs = std::filesystem;

// The entry of `folder` named `name` in any letter case, as files::FindInAnyCase finds it (the
// exact name first, else the first in byte order); nullopt if none.
std::optional<fs::path> FindChild(const fs::path& folder, const std::string& name);

struct SimFolders {
  fs::path sim;
  fs::path aircraft;                 // SIMDIR/Aircraft/NAME
  fs::path panel;                    // its Panel folder
  fs::path cfg;                      // its panel.cfg (maybe a link: files::WriteTarget gives the file)
  fs::path gauges;                   // SIMDIR/Gauges, as found or as it will be made
  bool gaugesExists = false;
  fs::path record;                   // the install record beside panel.cfg

  // Every other aircraft's panel.cfg under SIMDIR/Aircraft (at most 1024 of them).
  std::vector<fs::path> otherPanels() const;
};

// Finds the folders. NAME must be one folder name inside SIMDIR/Aircraft (no separator, not . or
// ..), and neither it nor its Panel folder a link to elsewhere. Throws std::runtime_error naming
// what is missing or refused.
SimFolders FindFolders(const std::string& sim, const std::string& aircraft);

// The name of the record an install keeps in the aircraft's panel folder.
inline constexpr const char* kRecordName = "gaugebench-install.txt";

}  // namespace install
