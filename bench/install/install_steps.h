// What the steps of install and uninstall share (see install.h): the bounds on what they read,
// the folder locks, the install record and panel.cfg as read (each written again only over the
// version read), and how a gauge line names one of our gauges.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files/user_file.h"
#include "install/folders.h"
#include "install/install_record.h"
#include "panel_cfg/document.h"
#include "render/image.h"

namespace install {

inline constexpr size_t kMaxModules = 256;            // .gau files taken from our folder
inline constexpr size_t kMaxModuleBytes = 16u << 20;  // each
inline constexpr size_t kMaxRecordBytes = 4u << 20;
inline constexpr auto kLockWait = std::chrono::seconds(60);

// The locks of an install or an uninstall: the panel folder, then the Gauges folder.
struct Locks {
  std::unique_ptr<files::FolderLock> panel, gauges;
};
// Locks `folder`, saying so on `out` when another run holds it.
std::unique_ptr<files::FolderLock> Lock(const fs::path& folder, std::ostream& out);
// Takes the panel folder's lock and the Gauges folder's (when there is one), then clears what
// killed runs left there: temporaries of panel.cfg, of the record and of modules.
Locks LockFolders(const SimFolders& f, std::ostream& out);

// The install record of a panel folder, as read (or last written): written again only over that
// version, so that a record someone else changed meanwhile is never lost.
struct RecordFile {
  std::string path;
  files::Seen seen;  // "no file" when there is none
  std::vector<InstallRecord> records;

  void write(const std::string& text);
  void remove();
};
RecordFile ReadRecordFile(const fs::path& path);

// panel.cfg as read, with the version a write must replace.
struct PanelFile {
  files::Seen seen;
  panel::Document doc;
};
// Throws std::runtime_error for a file larger than a panel.cfg or one that is not text.
PanelFile ReadPanelFile(const std::string& path);

// The text of line `line` (from 1) of `bytes`, without its line end.
std::string LineText(const std::string& bytes, int line);

// Whether a panel.cfg gauge name names this gauge: module!gauge (the module maybe in a folder,
// with or without .gau), module.gauge, the gauge name or the module alone; any letter case.
bool Names(const std::string& written, const std::string& moduleName, const std::string& gaugeName);

// "a, b, c".
std::string Join(const std::vector<std::string>& items);

// The background bitmap `file` of a window in `folder` (a path with \ or / separators, any
// letter case), decoded; throws std::runtime_error saying why it cannot be.
render::Image ReadBackground(const fs::path& folder, const std::string& file);

}  // namespace install
