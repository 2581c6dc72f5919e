// Whether a panel.cfg is a copy a build makes (the sample panels under a CMake build folder),
// which the next build replaces: edits belong in the panel it is copied from.
#pragma once

#include <optional>
#include <string>

namespace serve {

// The panel.cfg in the source tree that the build copies to `cfgPath`, when `cfgPath` lies in a
// CMake build folder (one of its folders holds CMakeCache.txt) and the source tree the cache
// names has a file at the same place; else nullopt.
std::optional<std::string> BuiltFrom(const std::string& cfgPath);

// What the page and the command say about such a copy.
std::string BuiltCopyNotice(const std::string& cfgPath, const std::string& source);

}  // namespace serve
