/*
 * Finds an aircraft's folders under a simulator folder, matching each name in any letter case, and
 * checks that they exist. FindFolders walks from the simulator folder to Aircraft, the named
 * aircraft, its Panel and panel.cfg. It refuses links and any aircraft name that is not a single
 * folder name, and its messages say that nothing was changed. otherPanels lists the panel.cfg
 * files of the other aircraft.
 */
#include "install/folders.h"

#include <stdexcept>

#include "files/any_case.h"

namespace install {

std::optional<fs::path> FindChild(const fs::path& folder, const std::string& name) {
  // The name is matched by files::FindInAnyCase, so "panel.CFG" on disk is found for "panel.cfg".
  const auto found = files::FindInAnyCase(folder.string(), name);
  if (!found) return std::nullopt;
  return fs::path(*found);
}

namespace {

fs::path RequireFolder(const fs::path& folder, const std::string& name) {
  const auto found = FindChild(folder, name);
  std::error_code ec;
  // The error message names the folder as it was asked for, since no match exists to name.
  if (!found || !fs::is_directory(*found, ec)) throw std::runtime_error((folder / name).string() + ": no such folder");
  if (fs::is_symlink(*found, ec))
    throw std::runtime_error(found->string() + ": a link to another folder; name the aircraft's own folder, nothing was changed");
  return *found;
}

}  // namespace

SimFolders FindFolders(const std::string& sim, const std::string& aircraft) {
  SimFolders f;
  std::error_code ec;
  f.sim = sim;
  if (!fs::is_directory(f.sim, ec)) throw std::runtime_error(sim + ": no such folder");
  // The name must be one path component. Empty names, ".", "..", slashes, backslashes and NUL are
  // refused before any folder is looked up.
  if (aircraft.empty() || aircraft == "." || aircraft == ".." || aircraft.find_first_of("/\\") != std::string::npos ||
      aircraft.find('\0') != std::string::npos)
    throw std::runtime_error("--aircraft \"" + aircraft + "\" is not one folder name inside " + (f.sim / "Aircraft").string() +
                             "; nothing was changed");
  f.aircraft = RequireFolder(RequireFolder(f.sim, "Aircraft"), aircraft);
  f.panel = RequireFolder(f.aircraft, "Panel");
  const auto cfg = FindChild(f.panel, "panel.cfg");
  if (!cfg || !fs::is_regular_file(*cfg, ec)) throw std::runtime_error((f.panel / "panel.cfg").string() + ": no such file");
  f.cfg = *cfg;
  const auto gauges = FindChild(f.sim, "Gauges");
  // A missing Gauges folder is not an error: the path it would have is kept, and gaugesExists
  // records that it is absent.
  f.gauges = gauges ? *gauges : f.sim / "Gauges";
  f.gaugesExists = gauges.has_value();
  if (gauges && (!fs::is_directory(*gauges, ec) || fs::is_symlink(*gauges, ec)))
    throw std::runtime_error(gauges->string() + ": not a folder of its own; nothing was changed");
  // The record's path is only formed here; whether the file exists is not checked.
  f.record = f.panel / kRecordName;
  return f;
}

std::vector<fs::path> SimFolders::otherPanels() const {
  std::vector<fs::path> panels;
  std::error_code ec;
  const auto all = FindChild(sim, "Aircraft");
  if (!all) return panels;
  // Stops after 1024 panels or at the first error from the iterator, returning the panels found so
  // far.
  for (fs::directory_iterator it(*all, ec), end; !ec && it != end && panels.size() < 1024; it.increment(ec)) {
    // The aircraft's own folder is skipped by comparing folder identity, not names.
    if (!it->is_directory(ec) || fs::equivalent(it->path(), aircraft, ec)) continue;
    if (const auto p = FindChild(it->path(), "Panel"))
      if (const auto c = FindChild(*p, "panel.cfg")) panels.push_back(*c);
  }
  return panels;
}

}  // namespace install
