#include "edit.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "catalogue.h"
#include "edit_work.h"
#include "files/user_file.h"
#include "line_diff.h"
#include "page_json.h"
#include "panel_patch.h"
#include "panel/config.h"
#include "panel/document.h"
#include "panel/panel.h"
#include "session.h"

namespace serve {
namespace {


namespace fs = std::filesystem;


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
  panel::Document doc = panel::Document::Read(cfgPath_);
  session_.withPanel([&](panel::Panel&) {
    work_->base = work_->opened = doc.bytes();
    work_->doc = std::move(doc);
  });
  startWatching();
}

// The edit state as JSON (see edit.h); on the panel thread.
std::string Editor::stateJson() const {
  const Work& w = *work_;
  EditorState s;
  s.file = cfgPath_;
  s.dirty = w.dirty();
  s.undo = w.undo.size(), s.redo = w.redo.size();
  s.conflict = w.conflict;
  try {
    s.diskChanged = panel::Document::Read(cfgPath_).bytes() != w.base;
  } catch (const std::exception&) {
    s.diskChanged = true;  // gone or unreadable: saving puts it back
  }
  s.needsOverwrite = w.needsOverwrite;
  s.problems = w.problems;
  s.notice = w.notice;
  s.selectNew = w.selectNew;
  return EditorJson(s, w.doc->parse());
}

std::string Editor::state() {
  return session_.withPanel([this](panel::Panel&) { return stateJson(); });
}

void Editor::selectNew(std::vector<std::pair<int, int>> gauges) {
  session_.withPanel([&](panel::Panel&) { work_->selectNew = std::move(gauges); });
}

// The session's way of loading panels, on the simulator of the panel shown now (so variables,
// rules and the event log carry over).
panel::LoadOptions Editor::loadOptions(const panel::Panel& p) const {
  panel::LoadOptions options = session_.loadOptions();
  options.simulator = p.sharedSimulator();
  return options;
}

// Shows the document's bytes on the panel: boxes changed in place, or one gauge loaded or dropped,
// when that is all that changed, else the panel built anew from the document on the same simulator.
void Editor::show(panel::Panel& p, const std::string& before) {
  const panel::Config old = panel::Document::FromBytes(before, cfgPath_).parse();
  const panel::Config now = work_->doc->parse();
  if (PatchBoxes(p, old, now) || PatchOneGauge(p, old, now)) {
    session_.layoutChanged();
    return;
  }
  session_.replacePanel(panel::Panel::Load(*work_->doc, cfgPath_, gaugesDir_, loadOptions(p)));
}

// Runs `change` on the document as one step of the history and shows the result.
template <class F>
std::string Editor::edit(F change, uint64_t drag) {
  return session_.withPanel(
      [&](panel::Panel& p) {
        Work& w = *work_;
        const std::string before = w.doc->bytes();
        panel::Document next = *w.doc;
        change(next);  // throws before anything changed
        const bool sameStep = drag != 0 && drag == w.lastDrag && !w.undo.empty();
        if (!sameStep) {
          w.undo.push_back(before);
          // The oldest steps go first beyond the step and byte limits.
          size_t bytes = 0;
          for (const std::string& step : w.undo) bytes += step.size();
          while (w.undo.size() > 1 && (w.undo.size() > settings_.historyLimit || bytes > settings_.historyBytes)) {
            bytes -= w.undo.front().size();
            w.undo.erase(w.undo.begin());
          }
        }
        w.redo.clear();
        w.lastDrag = drag;
        w.needsOverwrite = false;
        w.notice.clear();
        w.doc = std::move(next);
        show(p, before);
        return stateJson();
      },
      true);
}

std::string Editor::setBox(int window, int gauge, int x, int y, std::optional<int> w, std::optional<int> h, uint64_t drag) {
  return edit(
      [&](panel::Document& d) {
        try {
          d.setBox(window, gauge, panel::GaugeBox{x, y, w, h});
        } catch (const std::invalid_argument& e) {
          throw EditRefused(e.what());
        }
      },
      drag);
}

std::string Editor::add(int window, const std::string& file, int x, int y) {
  // The module list is read here, off the panel thread.
  std::optional<CatalogueEntry> module;
  for (CatalogueEntry& e : ListGauges(gaugesDir_))
    if (e.file == file) module = std::move(e);
  if (!module) throw EditRefused("no module " + file + " in " + gaugesDir_);
  if (module->gaugeName.empty()) throw EditRefused(file + ": " + module->problem);
  return edit(
      [&](panel::Document& d) {
        for (const panel::WindowConfig& wc : d.parse().windows)
          if (wc.number == window && wc.gauges.size() >= kMaxWindowGauges)
            throw EditRefused("the window has " + std::to_string(wc.gauges.size()) + " gauges; the page adds no more");
        try {
          d.add(window, module->lineName(), panel::GaugeBox{x, y, std::nullopt, std::nullopt});
        } catch (const std::invalid_argument& e) {
          throw EditRefused(e.what());
        }
      },
      0);
}

std::string Editor::remove(int window, int gauge) {
  return edit(
      [&](panel::Document& d) {
        try {
          d.remove(window, gauge);
        } catch (const std::invalid_argument& e) {
          throw EditRefused(e.what());
        }
      },
      0);
}

std::string Editor::change(const std::function<void(panel::Document&)>& change, uint64_t drag) {
  return edit(
      [&](panel::Document& d) {
        try {
          change(d);
        } catch (const std::invalid_argument& e) {
          throw EditRefused(e.what());
        }
      },
      drag);
}

std::string Editor::step(bool back) {
  return session_.withPanel(
      [&](panel::Panel& p) {
        Work& w = *work_;
        std::vector<std::string>& from = back ? w.undo : w.redo;
        std::vector<std::string>& to = back ? w.redo : w.undo;
        if (from.empty()) throw EditRefused(back ? "nothing to undo" : "nothing to redo");
        const std::string before = w.doc->bytes();
        to.push_back(before);
        w.doc = panel::Document::FromBytes(std::move(from.back()), cfgPath_);
        from.pop_back();
        w.lastDrag = 0;
        w.needsOverwrite = false;
        w.notice.clear();
        show(p, before);
        return stateJson();
      },
      true);
}

std::string Editor::undo() { return step(true); }
std::string Editor::redo() { return step(false); }

std::string Editor::save(bool overwrite) {
  return session_.withPanel([&](panel::Panel&) {
    Work& w = *work_;
    std::optional<std::string> disk;
    try {
      disk = panel::Document::Read(cfgPath_).bytes();
    } catch (const std::exception&) {
      // Gone or unreadable: saving writes it again.
    }
    if (disk && *disk != w.base && !overwrite) {
      w.needsOverwrite = true;
      w.notice = cfgPath_ + " changed on disk since it was loaded; saving would replace those changes";
      return stateJson();
    }
    // The file as opened is kept once; a file someone else wrote since is kept too, since the
    // save replaces it.
    const bool keep = !w.backup || (disk && *disk != w.base);
    try {
      const fs::path folder = fs::path(cfgPath_).parent_path();
      const files::FolderLock lock(folder.empty() ? "." : folder.string(), std::chrono::seconds(2));
      const auto kept = w.doc->save(cfgPath_, keep);
      if (kept && !w.backup) w.backup = kept;
      w.notice = "saved " + cfgPath_ + (kept ? " (the file it replaced is kept as " + fs::path(*kept).filename().string() + ")"
                                             : " (the file as opened is kept as " + fs::path(*w.backup).filename().string() + ")");
    } catch (const std::runtime_error& e) {
      w.notice = std::string("not saved: ") + e.what();
      return stateJson();
    }
    w.base = w.doc->bytes();
    w.conflict = w.needsOverwrite = false;
    return stateJson();
  });
}

std::string Editor::changes() {
  return session_.withPanel([&](panel::Panel&) {
    const Work& w = *work_;
    return EditChangesJson(cfgPath_, w.backup, LineDiff(w.opened, w.doc->bytes()));
  });
}

std::string Editor::revert() {
  return edit(
      [&](panel::Document& d) {
        if (d.bytes() == work_->opened) throw EditRefused("the panel is the file as opened");
        d = panel::Document::FromBytes(work_->opened, cfgPath_);
      },
      0);
}

std::string Editor::resolve(bool takeDisk) {
  return session_.withPanel(
      [&](panel::Panel& p) {
        Work& w = *work_;
        if (!w.conflict) throw EditRefused("there is no change on disk to choose about");
        panel::Document disk = panel::Document::Read(cfgPath_);
        w.conflict = false;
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

}  // namespace serve
