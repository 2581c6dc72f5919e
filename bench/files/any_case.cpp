/*
 * Finds a name in a folder without regard to letter case, and a whole path the same way, one part
 * at a time.
 */
#include "files/any_case.h"

#include <algorithm>
#include <filesystem>

#include "text.h"

namespace files {

namespace fs = std::filesystem;

std::optional<std::string> FindInAnyCase(const std::string& folder, const std::string& name) {
  const fs::path at(folder);  // "" is the current folder, and stays out of the paths returned
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as the exact name;
  // errors go into ec instead of throwing.
  if (fs::exists(fs::symlink_status(at / name, ec))) return (at / name).string();
  const std::string wanted = text::Lower(name);
  std::optional<std::string> first;
  // Any listing error ends the loop quietly, so an unreadable folder yields nullopt.
  for (fs::directory_iterator it(at.empty() ? fs::path(".") : at, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    // "README" and "Readme" both match "readme"; 'E' sorts before 'e', so "README" is chosen.
    if (text::Lower(entry) == wanted && (!first || entry < *first)) first = entry;
  }
  if (!first) return std::nullopt;
  return (at / *first).string();
}

std::optional<std::string> FindPathInAnyCase(const std::string& folder, const std::string& name) {
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const fs::path wanted(slashed);
  // An absolute name starts from its own root, and `folder` is ignored.
  fs::path at = wanted.is_absolute() ? wanted.root_path() : fs::path(folder);
  for (const fs::path& part : wanted.relative_path()) {
    // A trailing separator gives an empty last part, which is skipped.
    if (part.empty()) continue;
    const auto found = FindInAnyCase(at.string(), part.string());
    if (!found) return std::nullopt;
    // Each part is looked up under the spelling found for the part before it.
    at = *found;
  }
  return at.string();
}

}  // namespace files
