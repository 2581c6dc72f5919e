// Every JSON answer the page reads about the panel and its editing, built in one place so the
// page's view of the system has one description: the panel's windows and gauges, the live state,
// the edit state, the changes against the file and the modules a gauge can be added from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue.h"

namespace panel {
class Panel;
struct Config;
}  // namespace panel

namespace serve {

struct Snapshot;

// The windows with their gauge boxes and mouse areas, and the load warnings (GET /api/panel).
std::string PanelJson(panel::Panel& p);

// The live state the feed and the poll carry: frame numbers, log entries, variables, costs.
std::string SnapshotJson(const Snapshot& s);

// What the editor knows beyond the document's gauge lines (see Editor::state).
struct EditorState {
  std::string file;
  bool dirty = false, conflict = false, diskChanged = false, needsOverwrite = false;
  size_t undo = 0, redo = 0;
  std::vector<std::string> problems;
  std::string notice;
  std::vector<std::pair<int, int>> selectNew;  // (window, gauge) numbers; those `config` lacks are left out
};
// The edit state with every gauge line of `config` as written.
std::string EditorJson(const EditorState& state, const panel::Config& config);
// A list of names (files, modules) as a JSON array of strings.
std::string NamesJson(const std::vector<std::string>& names);
// The lines the page's panel changes against the file as opened (see Editor::changes), and
// `unsaved`, those it changes against panel.cfg as the edits started from it.
std::string EditChangesJson(const std::string& file, const std::optional<std::string>& backup, const std::string& diff,
                            const std::string& unsaved);
// The modules a gauge can be added from.
std::string CatalogueJson(const std::vector<CatalogueEntry>& entries);

}  // namespace serve
