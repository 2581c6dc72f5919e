// What the editor keeps between its calls, shared by the files that make up the Editor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serve/edit/edit.h"
#include "files/user_file.h"
#include "panel_cfg/document.h"

namespace serve {

// The files whose change means a reload: panel.cfg, the bitmaps beside it, the modules.
struct Editor::Files {
  std::map<std::string, std::pair<int64_t, uintmax_t>> stamps;  // path -> modification time, size
  std::pair<int64_t, uintmax_t> cfg{-1, 0};

  // Modification time and size; (-1, 0) for a file that cannot be looked at.
  static std::pair<int64_t, uintmax_t> Stamp(const std::filesystem::path& path);
  // The files with `extension` in `folder` and two folders below it.
  void add(const std::filesystem::path& folder, const char* extension);
  static Files Look(const std::string& cfgPath, const std::string& gaugesDir);

  bool operator==(const Files& o) const { return cfg == o.cfg && stamps == o.stamps; }
};

// What the editor keeps; only the panel thread touches it.
struct Editor::Work {
  std::optional<panel::Document> doc;  // what the page edits
  std::string base;                    // panel.cfg on disk as `doc` started from it
  files::Seen seen;                    // the version of panel.cfg a save may replace: `base`'s
  bool wroteSeen = false;              // `seen` is a version this editor wrote (else a save keeps it)
  std::string opened;                  // panel.cfg as read at the start or last taken from disk
  std::optional<std::string> backup;   // where `opened` was kept at the first save since
  std::vector<std::string> undo, redo;
  uint64_t lastDrag = 0;
  bool conflict = false, needsOverwrite = false;
  std::vector<std::string> problems;
  std::string notice;
  std::vector<std::pair<int, int>> selectNew;
  std::optional<std::string> keptPath;  // where unsaved edits are kept when the bench stops
  std::string keptProblem;              // why what is kept there was not taken (and is left alone)

  bool dirty() const { return doc->bytes() != base; }
};

}  // namespace serve
