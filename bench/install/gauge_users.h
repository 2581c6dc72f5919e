// Which panels still name a module: every gauge line (`gaugeNN=NAME, ...`, in any section:
// [WindowNN], [VCockpitNN]...) of every panel.cfg under the simulator's Aircraft folder, in any
// aircraft and any of its panel folders (Panel, panel.ifr...). Uninstall keeps a module one of
// them names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace install {

// The NAME of each gauge line of a panel.cfg's bytes, trimmed, in file order.
std::vector<std::string> GaugeNamesIn(std::string_view bytes);

struct PanelNames {
  std::string path;
  std::vector<std::string> names;
};
// Every file named panel.cfg (any letter case) under `aircraftFolder`, at most kMaxDepth folders
// down (links to folders are not followed), with its gauge names; a file `skip` is is left out
// (the caller has its bytes). Throws std::runtime_error with the system's reason for a folder
// or a panel.cfg that cannot be read, and for a tree too large to look through.
std::vector<PanelNames> PanelsUnder(const std::filesystem::path& aircraftFolder, const std::filesystem::path& skip);

inline constexpr int kMaxDepth = 6;
inline constexpr size_t kMaxEntries = 200000;

}  // namespace install
