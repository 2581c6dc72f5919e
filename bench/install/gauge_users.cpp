/*
 * Finds the module names that panel.cfg files still list. GaugeNamesIn scans the bytes of one file
 * line by line for gaugeNN keys. PanelsUnder walks an aircraft tree, reads each panel.cfg it meets
 * and passes the bytes to GaugeNamesIn. Any trouble reading the tree or one of the files throws,
 * because a panel that was not read could still name a module.
 */
#include "install/gauge_users.h"

#include <cerrno>
#include <stdexcept>

#include "files/user_file.h"
#include "panel_cfg/cfg_text.h"
#include "panel_cfg/document.h"
#include "text/text.h"

namespace install {

namespace fs = std::filesystem;

std::vector<std::string> GaugeNamesIn(std::string_view bytes) {
  namespace t = panel::cfgtext;
  std::vector<std::string> names;
  const auto lines = t::SplitLines(bytes);
  for (size_t i = 0; i < lines.size(); ++i) {
    const t::Span c = t::Content(bytes, lines[i], i == 0);
    const std::string_view content = c.of(bytes);
    const size_t eq = content.find('=');
    if (eq == std::string_view::npos) continue;
    const t::Span key = t::Trimmed(bytes, {c.begin, c.begin + eq});
    const std::string k = text::Lower(std::string(key.of(bytes)));
    // The key must be "gauge" followed by one or more digits and nothing else: gauge00 and GAUGE7
    // pass, while plain "gauge" (five letters) and gauge1a do not.
    if (k.size() <= 5 || k.rfind("gauge", 0) != 0 || k.find_first_not_of("0123456789", 5) != std::string::npos) continue;
    const auto fields = t::Fields(bytes, {c.begin + eq + 1, c.end});
    if (!fields.empty() && !fields[0].empty()) names.emplace_back(fields[0].of(bytes));
  }
  return names;
}

std::vector<PanelNames> PanelsUnder(const fs::path& aircraftFolder, const fs::path& skip) {
  std::vector<PanelNames> panels;
  std::error_code ec;
  size_t entries = 0;
  auto fail = [](const fs::path& at, const std::string& why) {
    throw std::runtime_error(at.string() + ": " + why + "; the panels there may name a module, so nothing was changed");
  };
  fs::recursive_directory_iterator it(aircraftFolder, ec), end;
  if (ec) fail(aircraftFolder, "cannot look through it (" + ec.message() + ")");
  for (; it != end; it.increment(ec)) {
    if (ec) fail(aircraftFolder, "cannot look through it (" + ec.message() + ")");
    if (++entries > kMaxEntries) fail(aircraftFolder, "more than " + std::to_string(kMaxEntries) + " files and folders to look through");
    // Depth 0 is the folder's own entries. From kMaxDepth down, a folder is still counted and
    // tested, but it is not entered.
    if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
    const fs::path& p = it->path();
    if (text::Lower(p.filename().string()) != "panel.cfg") continue;
    std::error_code same;
    // A failed comparison sets `same` and counts as not equivalent, so that file is read.
    if (!skip.empty() && fs::equivalent(p, skip, same)) continue;
    try {
      panels.push_back({p.string(), GaugeNamesIn(files::ReadAll(p.string(), panel::Document::kMaxBytes))});
    } catch (const files::Error& e) {
      if (e.code == ENOENT) continue;  // a link to nothing: the simulator reads nothing there either
      if (e.code == 0 && !fs::is_regular_file(p, same)) continue;  // a folder of that name
      throw std::runtime_error(std::string(e.what()) + "; it may name a module, so nothing was changed");
    }
  }
  if (ec) fail(aircraftFolder, "cannot look through it (" + ec.message() + ")");
  return panels;
}

}  // namespace install
