// The JSON answers of the page's editor: the edit state, the changes against the file and the
// modules a gauge can be added from. (The live panel's answers are in live_json.h.)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serve/edit/catalogue.h"

namespace panel {
struct Config;
}  // namespace panel

namespace serve {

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
