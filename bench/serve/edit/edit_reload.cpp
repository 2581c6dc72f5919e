// Reloading when panel.cfg, a background bitmap or a module changed on disk: the boxes patched
// in place when only they changed, one gauge loaded or dropped when only its line came or went,
// else the panel built anew; never when that brings new warnings.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "serve/edit/edit.h"
#include "serve/edit/edit_work.h"
#include "panel/panel.h"
#include "serve/edit/panel_patch.h"
#include "serve/session/session.h"

namespace serve {
namespace {

// The warnings of `next` that `current` does not have, compared without line numbers (a line
// added above a gauge moves its warning, it is still the same one). A gauge outside its window, or
// a gauge number a window lists twice, is never among them: the file loads as it says, and the
// warning stays in the panel's list.
std::vector<std::string> NewWarnings(const std::vector<panel::Warning>& current, const std::vector<panel::Warning>& next) {
  std::multiset<std::pair<std::string, std::string>> have;
  for (const panel::Warning& w : current) have.emplace(w.file, w.message);
  std::vector<std::string> out;
  for (const panel::Warning& w : next) {
    // Advice: the panel loads as the file says.
    if (w.kind == panel::WarningKind::kGaugeOutside || w.kind == panel::WarningKind::kRepeatedGauge) continue;
    const auto it = have.find({w.file, w.message});
    if (it != have.end()) {
      have.erase(it);
    } else {
      out.push_back(w.text());
    }
  }
  return out;
}

}  // namespace

void Editor::reload(panel::Panel& p, bool cfgChanged, bool othersChanged) {
  Work& w = *work_;
  std::optional<panel::Document> disk;
  files::Seen seen;
  if (cfgChanged) {
    try {
      disk = panel::Document::Read(cfgPath_, seen);
    } catch (const std::exception& e) {
      w.problems = {e.what()};
      w.notice = "not reloaded: the panel shown is the last one that loaded";
      session_.layoutChanged();
      return;
    }
    if (disk->bytes() == w.base) {
      w.seen = std::move(seen);  // the same bytes: replacing this version loses nothing
      disk.reset();  // our own save, a write that changed nothing, or a broken edit taken back
      if (!w.problems.empty()) {
        w.problems.clear();
        w.notice.clear();
        session_.layoutChanged();
      }
    } else if (w.dirty()) {
      w.conflict = true;
      w.notice = cfgPath_ + " changed on disk while the page has unsaved edits";
      disk.reset();
      if (!othersChanged) {
        session_.layoutChanged();
        return;
      }
    }
  }
  if (!disk && !othersChanged) return;
  const auto takeDisk = [&] {
    w.problems.clear();
    w.doc = std::move(*disk);
    w.base = w.opened = w.doc->bytes();
    w.seen = std::move(seen);
    w.wroteSeen = false;
    w.backup.reset();
    w.undo.clear();
    w.redo.clear();
    w.lastDrag = 0;
    w.notice = "reloaded " + cfgPath_ + " (changed on disk)";
  };
  // Changes that bring new warnings are not taken: the page says why.
  const auto refuse = [&](std::vector<std::string> fresh) {
    w.problems = std::move(fresh);
    w.notice = "not reloaded: the panel shown is the last one that loaded without these warnings";
  };
  if (disk && !othersChanged) {
    const panel::Config shown = w.doc->parse(), next = disk->parse();
    // Gauges moved or resized on disk: the boxes change in place, the gauges as they are.
    if (PatchBoxes(p, shown, next)) {
      takeDisk();
      session_.layoutChanged();
      return;
    }
    // One gauge line added or taken out: that gauge alone is loaded or dropped, the others keep
    // their machines and state; an added gauge that brings a warning is taken out again.
    const std::vector<panel::Warning> before = p.warnings();
    if (PatchOneGauge(p, shown, next)) {
      std::vector<std::string> fresh = NewWarnings(before, p.warnings());
      if (fresh.empty()) {
        takeDisk();
      } else {
        PatchOneGauge(p, next, shown);
        refuse(std::move(fresh));
      }
      session_.layoutChanged();
      return;
    }
  }

  const panel::Document& next = disk ? *disk : *w.doc;
  std::unique_ptr<panel::Panel> loaded;
  std::vector<std::string> fresh;
  try {
    loaded = panel::Panel::Load(next, cfgPath_, gaugesDir_, loadOptions(p));
    fresh = NewWarnings(p.warnings(), loaded->warnings());
  } catch (const std::exception& e) {
    fresh = {e.what()};
  }
  if (!fresh.empty()) {
    refuse(std::move(fresh));
    session_.layoutChanged();
    return;
  }
  w.problems.clear();
  if (disk) {
    takeDisk();
  } else {
    w.notice = "reloaded: a background bitmap or a module changed on disk";
  }
  session_.replacePanel(std::move(loaded));
}

}  // namespace serve
