// The editor and the files on disk: panel.cfg read at the start (with the unsaved edits a last
// run kept), unsaved edits kept at a stop, saving, the changes against the file, the choice after
// a conflict, and the modules and bitmaps on disk a line can name. The edits themselves are in
// edit.cpp.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "files/user_file.h"
#include "panel_cfg/config.h"
#include "panel_cfg/document.h"
#include "panel/panel.h"
#include "serve/edit/built_panel.h"
#include "serve/edit/catalogue.h"
#include "serve/edit/edit.h"
#include "serve/edit/edit_json.h"
#include "serve/edit/edit_work.h"
#include "serve/edit/kept_edits.h"
#include "serve/edit/line_diff.h"
#include "serve/session/session.h"
#include "text/text.h"

namespace serve {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxLooked = 4000;      // files looked at for the bitmap list

// Removes what a killed save left beside panel.cfg (its temporaries), unless another run holds
// the folder.
void ClearTemporaries(const std::string& cfgPath) {
  try {
    const fs::path folder = fs::path(files::WriteTarget(cfgPath)).parent_path();
    const std::string name = fs::path(files::WriteTarget(cfgPath)).filename().string();
    const files::FolderLock lock(folder.empty() ? "." : folder.string(), std::chrono::milliseconds(0));
    files::ClearTemporaries(folder.empty() ? "." : folder.string(), [&](std::string_view n) { return n == name; });
  } catch (const std::exception&) {
    // Busy or unreadable: the next start clears them.
  }
}

}  // namespace

Editor::Editor(Session& session, std::string cfgPath, std::string gaugesDir, EditSettings settings)
    : session_(session),
      cfgPath_(std::move(cfgPath)),
      gaugesDir_(std::move(gaugesDir)),
      settings_(settings),
      work_(std::make_unique<Work>()) {
  ClearTemporaries(cfgPath_);
  files::Seen seen;
  panel::Document doc = panel::Document::Read(cfgPath_, seen);
  const std::optional<std::string> keptPath = KeptEditsPath(cfgPath_);
  std::optional<KeptEdits> kept;
  std::string keptProblem;
  try {
    if (keptPath) kept = ReadKeptEdits(*keptPath, cfgPath_);
  } catch (const std::runtime_error& e) {
    keptProblem = e.what();
  }
  session_.withPanel([&](panel::Panel& p) {
    Work& w = *work_;
    w.base = w.opened = doc.bytes();
    w.seen = std::move(seen);
    w.doc = std::move(doc);
    w.keptPath = keptPath;
    if (const auto source = BuiltFrom(cfgPath_)) w.notice = BuiltCopyNotice(cfgPath_, *source);
    if (!keptProblem.empty()) {
      w.notice = "the unsaved edits of an earlier run are not taken back: " + keptProblem;
      w.keptPath.reset();  // what is there stays as it is
      w.keptProblem = keptProblem;
    }
    if (!kept || kept->edits == w.base) return;
    // The last run's unsaved edits, unsaved again; a panel.cfg changed since is a conflict.
    w.doc = panel::Document::FromBytes(kept->edits, cfgPath_);
    w.conflict = kept->base != w.base;
    w.notice = "the unsaved edits of the last run on this panel are back (kept in " + *keptPath + ")" +
               (w.conflict ? "; " + cfgPath_ + " changed on disk since they were made" : "");
    try {
      show(p, w.base);
    } catch (const std::exception& e) {
      w.notice += "; they cannot be shown: " + std::string(e.what());
    }
  });
  startWatching();
}

std::optional<std::string> Editor::keepUnsaved() {
  return session_.withPanel([&](panel::Panel&) -> std::optional<std::string> {
    const Work& w = *work_;
    if (!w.keptPath) {
      if (!w.dirty()) return std::nullopt;
      if (!w.keptProblem.empty()) throw std::runtime_error("the file they would go in is left as it is: " + w.keptProblem);
      throw std::runtime_error("there is no state folder to keep them in (neither XDG_STATE_HOME nor HOME is set)");
    }
    if (!w.dirty()) {
      ForgetKeptEdits(*w.keptPath);
      return std::nullopt;
    }
    KeepEdits(*w.keptPath, cfgPath_, w.base, w.doc->bytes());
    return w.keptPath;
  });
}

// The save takes the folder's lock (as install and uninstall do), and the file is replaced only
// while it is still the version the page's edits are based on: compared, identity and bytes,
// under the lock and again as the new file is swapped in (files::Replace). A version this editor
// did not write itself is kept as a backup first.
std::string Editor::save(bool overwrite) {
  return session_.withPanel([&](panel::Panel&) {
    Work& w = *work_;
    const std::string bytes = w.doc->bytes();
    const fs::path folder = fs::path(cfgPath_).parent_path();
    std::optional<std::string> kept;
    try {
      const files::FolderLock lock(folder.empty() ? "." : folder.string(), std::chrono::seconds(2));
      files::Seen over = w.seen;
      bool own = w.wroteSeen;
      if (overwrite) {  // whatever is there now, kept as a backup unless it is this editor's own
        try {
          panel::Document::Read(cfgPath_, over);
        } catch (const files::Error& e) {
          if (e.code != ENOENT) throw;
          over = files::Seen{};  // gone: saving writes it again
        }
        const files::Seen& s = w.seen;
        own = own && over.exists && s.exists && over.device == s.device && over.inode == s.inode && over.size == s.size &&
              over.modifiedNs == s.modifiedNs && over.bytes == s.bytes;
      }
      kept = files::Replace(cfgPath_, bytes, own ? files::Backup::kNone : files::Backup::kFirstFree, over).backup;
    } catch (const files::Conflict&) {
      w.needsOverwrite = true;
      w.notice = "not saved: " + cfgPath_ + " changed on disk since the page loaded it; nothing was written";
      return stateJson();
    } catch (const std::runtime_error& e) {
      w.notice = std::string("not saved: ") + e.what();
      return stateJson();
    }
    if (kept && !w.backup) w.backup = kept;
    const std::string keptText = kept ? " (the file it replaced is kept as " + fs::path(*kept).filename().string() + ")"
                                 : w.backup ? " (the file as opened is kept as " + fs::path(*w.backup).filename().string() + ")"
                                            : "";
    // A program that renames its own file over panel.cfg without the lock may do so the moment
    // after: the save counts only when panel.cfg holds it once written.
    files::Seen now;
    try {
      now = files::ReadSeen(cfgPath_, panel::Document::kMaxBytes);
    } catch (const files::Error&) {
    }
    if (now.bytes != bytes || !now.exists) {
      w.conflict = true;
      w.notice = "not saved: another program replaced " + cfgPath_ + " as it was written" + keptText + "; the page keeps its edits";
      session_.layoutChanged();
      return stateJson();
    }
    w.seen = std::move(now);
    w.wroteSeen = true;
    w.notice = "saved " + cfgPath_ + keptText;
    w.base = bytes;
    w.conflict = w.needsOverwrite = false;
    session_.layoutChanged();  // every page's edit state follows: nothing is unsaved any more
    return stateJson();
  }, true);
}

std::string Editor::changes() {
  return session_.withPanel([&](panel::Panel&) {
    const Work& w = *work_;
    return EditChangesJson(cfgPath_, w.backup, LineDiff(w.opened, w.doc->bytes()), LineDiff(w.base, w.doc->bytes()));
  });
}

std::string Editor::resolve(bool takeDisk) {
  return session_.withPanel(
      [&](panel::Panel& p) {
        Work& w = *work_;
        // Taking the disk is also how unsaved edits the page did not make are dropped.
        if (!w.conflict && !(takeDisk && w.dirty())) throw EditRefused("there is no change on disk to choose about");
        files::Seen seen;
        panel::Document disk = panel::Document::Read(cfgPath_, seen);
        w.seen = std::move(seen);
        w.wroteSeen = false;  // a version from elsewhere: a save keeps it first
        w.conflict = false;
        w.needsOverwrite = false;  // the choice answers a save asked for meanwhile too
        if (!takeDisk) {
          // The page's edits stay; the file they replace when saved is the one now on disk.
          w.base = disk.bytes();
          w.notice = "kept the page's edits; saving replaces " + cfgPath_;
          return stateJson();
        }
        const std::string before = w.doc->bytes();
        w.doc = std::move(disk);
        w.base = w.opened = w.doc->bytes();
        w.backup.reset();
        w.undo.clear();
        w.redo.clear();
        w.lastDrag = 0;
        w.problems.clear();
        w.notice = "loaded " + cfgPath_ + " from disk";
        show(p, before);
        return stateJson();
      },
      true);
}

std::string Editor::catalogue() const { return CatalogueJson(ListGauges(gaugesDir_)); }

std::string Editor::bitmaps() const {
  const fs::path folder = fs::path(cfgPath_).parent_path().empty() ? fs::path(".") : fs::path(cfgPath_).parent_path();
  std::vector<std::string> names;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (size_t looked = 0; !ec && it != end && names.size() < kMaxBitmaps && looked < kMaxLooked; it.increment(ec), ++looked) {
    if (it.depth() >= 1) it.disable_recursion_pending();
    if (!it->is_regular_file(ec) || text::Lower(it->path().extension().string()) != ".bmp") continue;
    std::string name = it->path().lexically_relative(folder).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return NamesJson(names);
}

}  // namespace serve
