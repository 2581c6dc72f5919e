#include "install/take_back.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>

#include "host/module.h"
#include "platform/files.h"
#include "install/gauge_users.h"
#include "install/install.h"
#include "install/install_steps.h"
#include "install/popup_window.h"
#include "install/sha256.h"
#include "panel_cfg/cfg_keys.h"
#include "panel_cfg/cfg_text.h"
#include "panel_cfg/config.h"
#include "text/text.h"

namespace install {

void TakeBack(panel::Document& doc, const InstallRecord& r, std::vector<std::string>& notes, std::vector<Fate>& lines,
              std::map<int, Fate>& windows) {
  lines.assign(r.lines.size(), Fate::kGone);
  for (size_t i = r.lines.size(); i-- > 0;) {
    const InstallRecord::Line& l = r.lines[i];
    const panel::Config config = doc.parse();
    std::optional<int> same;
    std::optional<std::string> other;
    for (const panel::WindowConfig& w : config.windows)
      if (w.number == l.window)
        for (const panel::GaugeLine& g : w.gauges) {
          if (g.number != l.number) continue;
          const std::string text = LineText(doc.bytes(), g.line);
          if (text == l.text && !same) same = g.line;
          if (text != l.text && !other) other = text;
        }
    if (same) {
      doc.removeLines({*same});
      lines[i] = Fate::kRemoved;
      notes.push_back("remove: " + l.text);
    } else if (other) {
      lines[i] = Fate::kLeft;
      notes.push_back("left as it is (edited by hand since): " + *other + "  (was added as: " + l.text + ")");
    } else {
      notes.push_back("already gone: " + l.text);
    }
  }
  for (const int n : PopupWindows(r)) {
    std::vector<InstallRecord::Line> recorded;
    for (const InstallRecord::Line& l : r.windowLines)
      if (l.window == n) recorded.push_back(l);
    const panel::Config config = doc.parse();
    if (std::none_of(config.windows.begin(), config.windows.end(), [&](const panel::WindowConfig& w) { return w.number == n; })) {
      windows[n] = Fate::kGone;
      notes.push_back("already gone: the pop-up window " + panel::WindowSection(n));
      continue;
    }
    const std::string why = RemovePopup(doc, n, recorded);
    windows[n] = why.empty() ? Fate::kRemoved : Fate::kLeft;
    notes.push_back(why.empty() ? "remove: the pop-up window " + panel::WindowSection(n) + " and its title"
                                : "left as it is: the pop-up window " + panel::WindowSection(n) + " (" + why + ")");
  }
}

namespace {

using text::Lower;

// Whether every line of `copy` (line end and all) is in `file`, in the same order: the file is the
// copy with lines added, so the copy holds nothing the file does not.
bool HoldsNothingMore(const std::string& copy, const std::string& file) {
  const auto a = panel::cfgtext::SplitLines(copy), b = panel::cfgtext::SplitLines(file);
  size_t j = 0;
  for (const panel::cfgtext::Line& l : a) {
    const std::string_view line = std::string_view(copy).substr(l.begin, l.next - l.begin);
    while (j < b.size() && std::string_view(file).substr(b[j].begin, b[j].next - b[j].begin) != line) ++j;
    if (j == b.size()) return false;
    ++j;
  }
  return true;
}

// The lines of `bytes` without their line ends.
std::set<std::string> LinesOf(const std::string& bytes) {
  std::set<std::string> lines;
  for (const panel::cfgtext::Line& l : panel::cfgtext::SplitLines(bytes)) lines.insert(bytes.substr(l.begin, l.end - l.begin));
  return lines;
}

// Checks that install `r` added what it records: no recorded gauge line is in its window in
// `before` (panel.cfg as it was before that install, its hash checked), no pop-up window it made
// was there, nor its header or title lines. Throws naming the first record line that was.
void CheckAdded(const InstallRecord& r, const std::string& before, const std::string& recordPath, const std::string& copyName) {
  const panel::Config config = panel::ParseConfig(std::string_view(before), copyName);
  const std::set<std::string> lines = LinesOf(before);
  auto refuse = [&](int at, const std::string& what) {
    throw std::runtime_error(recordPath + ":" + std::to_string(at) + ": " + what + " in panel.cfg before this install (" + copyName +
                             ", the copy the install kept, holds it): not something the install added; the record is refused, "
                             "nothing was changed");
  };
  for (const InstallRecord::Line& l : r.lines)
    for (const panel::WindowConfig& w : config.windows)
      if (w.number == l.window)
        for (const panel::GaugeLine& g : w.gauges)
          if (LineText(before, g.line) == l.text) refuse(l.at, "the line was already");
  for (const InstallRecord::Line& l : r.windowLines) {
    if (std::any_of(config.windows.begin(), config.windows.end(), [&](const panel::WindowConfig& w) { return w.number == l.window; }))
      refuse(l.at, panel::WindowSection(l.window) + " was already");
    std::string key = Lower(l.text);
    key.erase(0, key.find_first_not_of(" \t"));
    const std::string title = Lower(panel::WindowName(l.window));
    const bool distinctive = key.rfind("[", 0) == 0 || (key.rfind(title, 0) == 0 && key.find_first_not_of(" \t", title.size()) == key.find('='));
    if (distinctive && lines.count(l.text)) refuse(l.at, "the line was already");
  }
}

// A file of a folder as it is, or as the steps planned so far leave it.
struct FileNow {
  enum Kind { kNone, kFile, kOther } kind = kNone;
  std::string bytes, hash;
};

// Reads `path` (never through a link) for uninstall: absent only when truly absent; a file it
// cannot read is an error that changes nothing.
FileNow ReadNow(const fs::path& path, size_t limit) {
  platform::Status st;
  if (const int e = platform::LinkStatus(path.string(), st)) {
    if (e == ENOENT) return {};
    throw std::runtime_error(path.string() + ": cannot look at it (" + platform::ErrorText(e) +
                             "); nothing was changed, and the record still lists it");
  }
  if (!st.regular) return {FileNow::kOther, "", ""};
  try {
    FileNow now{FileNow::kFile, files::ReadAll(path.string(), limit, false), ""};
    now.hash = Sha256(now.bytes);
    return now;
  } catch (const files::Error& e) {
    if (e.code == EFBIG) return {FileNow::kOther, "", ""};  // larger than anything install writes
    throw std::runtime_error(std::string(e.what()) + "; nothing was changed, and the record still lists it: make it readable and run "
                             "uninstall again");
  }
}

struct ModuleStep {
  enum Kind { kRemove, kPutBack, kPutBackNew } kind;
  fs::path path, from;
};

// An uninstall under way: what it read, and the changes it plans.
struct Uninstalling {
  Uninstalling(const UninstallOptions& options, SimFolders folders) : o(options), f(std::move(folders)) {}

  const UninstallOptions& o;
  SimFolders f;
  Locks locks;
  std::string verb, cfgPath, recordPath;
  fs::path cfgTarget;
  RecordFile recordFile;
  PanelFile cfg;
  std::string before;  // panel.cfg as read
  // The copy of panel.cfg each install kept, when it still holds what the install kept; else why not.
  std::vector<std::optional<std::string>> copies;
  std::vector<std::string> noCopy;
  std::vector<std::vector<Fate>> linesFate;
  std::vector<std::map<int, Fate>> windowsFate;
  std::vector<fs::path> copiesToRemove;
  std::map<std::string, FileNow> modules;  // the Gauges folder's files as the planned steps leave them
  std::vector<ModuleStep> moduleSteps;
  std::vector<std::vector<bool>> modulesLeft;

  const std::vector<InstallRecord>& records() const { return recordFile.records; }
  // Whether install `r` leaves anything in panel.cfg.
  bool stepLeft(size_t r) const {
    return std::any_of(linesFate[r].begin(), linesFate[r].end(), [](Fate x) { return x == Fate::kLeft; }) ||
           std::any_of(windowsFate[r].begin(), windowsFate[r].end(), [](const auto& w) { return w.second == Fate::kLeft; });
  }
  FileNow& module(const std::string& name) {
    auto it = modules.find(name);
    if (it == modules.end()) it = modules.emplace(name, f.gaugesExists ? ReadNow(f.gauges / name, kMaxModuleBytes * 4) : FileNow{}).first;
    return it->second;
  }
};

// The copies of panel.cfg each install kept: the proof of what it added, when they still hold
// what the install kept.
void ReadKeptCopies(Uninstalling& u) {
  const auto& records = u.records();
  u.copies.assign(records.size(), std::nullopt);
  u.noCopy.assign(records.size(), "");
  for (size_t r = 0; r < records.size(); ++r) {
    if (!records[r].panelBefore) continue;
    const InstallRecord::Copy& c = *records[r].panelBefore;
    if (!BackupNameOf(c.name, u.cfgTarget.filename().string(), true))
      throw std::runtime_error(u.recordPath + ":" + std::to_string(c.at) + ": \"" + c.name + "\" is not a name install keeps " +
                               u.cfgTarget.filename().string() + " under; the record is refused, nothing was changed");
    const FileNow now = ReadNow(u.cfgTarget.parent_path() / c.name, panel::Document::kMaxBytes);
    if (now.kind == FileNow::kFile && now.hash == c.hash) {
      u.copies[r] = now.bytes;
      CheckAdded(records[r], now.bytes, u.recordPath, c.name);
    } else {
      u.noCopy[r] = c.name + (now.kind == FileNow::kNone ? " is gone" : " is not the copy the install kept (other bytes)");
    }
  }
}

// panel.cfg without what the installs added, newest first. Without the copy an install kept,
// its lines go only when taking them back gives exactly the file it found.
void TakeBackLines(Uninstalling& u, std::ostream& out) {
  const auto& records = u.records();
  panel::Document& doc = u.cfg.doc;
  u.linesFate.assign(records.size(), {});
  u.windowsFate.assign(records.size(), {});
  out << u.cfgPath << ":\n";
  for (size_t r = records.size(); r-- > 0;) {
    panel::Document trial = doc;
    std::vector<std::string> notes;
    TakeBack(trial, records[r], notes, u.linesFate[r], u.windowsFate[r]);
    const bool proven = u.copies[r] || trial.bytes() == doc.bytes() || Sha256(trial.bytes()) == records[r].panelBefore->hash;
    if (proven) {
      doc = trial;
      for (const std::string& n : notes) out << "  " << (n.rfind("remove", 0) == 0 ? u.verb : "") << n << "\n";
      continue;
    }
    for (Fate& fate : u.linesFate[r])
      if (fate == Fate::kRemoved) fate = Fate::kLeft;
    for (auto& [n, fate] : u.windowsFate[r])
      if (fate == Fate::kRemoved) fate = Fate::kLeft;
    out << "  left as they are: the lines of the install of " << records[r].when << ", since " << u.noCopy[r]
        << " and panel.cfg changed since, so nothing shows they were not yours; take them out by hand (or on the page) if they are "
           "ours, then run uninstall again\n";
  }
}

// The copies of panel.cfg: gone when, without what the installs added, they hold nothing the
// file does not.
void PlanCopiesRemoved(Uninstalling& u, std::ostream& out) {
  const auto& records = u.records();
  for (size_t r = 0; r < records.size(); ++r) {
    if (!u.copies[r]) continue;
    const std::string name = records[r].panelBefore->name;
    if (u.stepLeft(r)) {
      out << "  kept the backup " << name << ": it shows which of the lines left are the install's\n";
      continue;
    }
    panel::Document old = panel::Document::FromBytes(*u.copies[r], name);
    for (size_t k = records.size(); k-- > 0;) {
      std::vector<std::string> notes;
      std::vector<Fate> lines;
      std::map<int, Fate> windows;
      TakeBack(old, records[k], notes, lines, windows);
    }
    if (HoldsNothingMore(old.bytes(), u.cfg.doc.bytes())) {
      u.copiesToRemove.push_back(u.cfgTarget.parent_path() / name);
      out << "  " << u.verb << "remove the backup " << name << " (it holds nothing the file does not)\n";
    } else {
      out << "  kept the backup " << name << ": it holds what the file no longer does\n";
    }
  }
}

// Which panel.cfg names a module of ours, if any: this aircraft's as it will be, or another's
// under Aircraft.
class ModuleUsers {
 public:
  explicit ModuleUsers(Uninstalling& u) : u_(u) {
    for (const InstallRecord& r : u.records())
      for (const InstallRecord::Module& m : r.modules)
        if (!gaugeNames_.count(m.name) && u.module(m.name).kind == FileNow::kFile && u.module(m.name).hash == m.hash) try {
            gaugeNames_[m.name] = host::Module::Load((u.f.gauges / m.name).string())->gaugeName();
          } catch (const std::exception&) {
          }
  }
  std::optional<std::string> namedBy(const std::string& name) {
    if (!panels_) {
      const auto all = FindChild(u_.f.sim, "Aircraft");
      panels_ = all ? PanelsUnder(*all, u_.f.cfg) : std::vector<PanelNames>{};
      panels_->push_back({u_.cfgPath, GaugeNamesIn(u_.cfg.doc.bytes())});
    }
    const std::string stem = fs::path(name).stem().string();
    const auto g = gaugeNames_.find(name);
    for (const PanelNames& p : *panels_)
      for (const std::string& n : p.names)
        if (Names(n, stem, g == gaugeNames_.end() || g->second.empty() ? "\x01" : g->second)) return p.path;
    return std::nullopt;
  }

 private:
  Uninstalling& u_;
  std::optional<std::vector<PanelNames>> panels_;
  std::map<std::string, std::string> gaugeNames_;  // of our modules, by file name
};

// What becomes of module `m` of an install: removed, the old one it replaced put back, or left
// (true) as it is, said on `out`.
bool PlanModule(Uninstalling& u, ModuleUsers& users, const InstallRecord::Module& m, std::ostream& out) {
  const fs::path path = u.f.gauges / m.name;
  FileNow& file = u.module(m.name);
  FileNow* kept = m.kept ? &u.module(*m.kept) : nullptr;
  const bool keptIsOld = kept && kept->kind == FileNow::kFile && kept->hash == m.keptHash;
  const std::string said = "  " + m.name + ": ";
  const std::string& verb = u.verb;
  auto putBack = [&](ModuleStep::Kind kind) {
    u.moduleSteps.push_back({kind, path, u.f.gauges / *m.kept});
    file = *kept;
    *kept = FileNow{};
  };
  if (file.kind == FileNow::kOther) {
    out << said << "not a file the install copied (a link, a folder, or too large); left as it is\n";
    return true;
  }
  if (file.kind == FileNow::kNone) {
    if (keptIsOld) {
      out << said << "gone; " << verb << "put back the old one from " << *m.kept << "\n";
      putBack(ModuleStep::kPutBackNew);
    } else {
      out << said << "already gone\n";
    }
    return false;
  }
  if (file.hash == m.hash) {
    if (keptIsOld) {
      out << said << verb << "put back the old one from " << *m.kept << "\n";
      putBack(ModuleStep::kPutBack);
      return false;
    }
    if (kept && kept->kind != FileNow::kNone) {
      out << said << *m.kept << " is not the old " << m.name << " the install kept (changed since), so it cannot be put back; "
          << "both are left as they are\n";
      return true;
    }
    const std::string noOld = kept ? " (the old one it replaced cannot be put back: " + *m.kept + " was deleted)" : "";
    if (const auto by = users.namedBy(m.name)) {
      out << said << "kept, " << *by << " still lists it" << noOld << "\n";
      return true;
    }
    out << said << verb << "remove" << noOld << "\n";
    u.moduleSteps.push_back({ModuleStep::kRemove, path, {}});
    file = FileNow{};
    return false;
  }
  if (m.kept && file.hash == m.keptHash) {
    // An install stopped before its module took the old one's place, or put back already.
    if (keptIsOld) {
      out << said << "never replaced; " << verb << "remove its spare copy " << *m.kept << "\n";
      u.moduleSteps.push_back({ModuleStep::kRemove, u.f.gauges / *m.kept, {}});
      *kept = FileNow{};
    } else {
      out << said << "the old one is back already\n";
    }
    return false;
  }
  out << said << "changed since the install; left as it is\n";
  return true;
}

// The modules, newest install first, each as the steps before it leave it.
void PlanModules(Uninstalling& u, std::ostream& out) {
  const auto& records = u.records();
  ModuleUsers users(u);
  u.modulesLeft.assign(records.size(), {});
  out << "gauges folder " << u.f.gauges.string() << ":\n";
  for (size_t r = records.size(); r-- > 0;) {
    u.modulesLeft[r].assign(records[r].modules.size(), false);
    for (size_t i = 0; i < records[r].modules.size(); ++i) u.modulesLeft[r][i] = PlanModule(u, users, records[r].modules[i], out);
  }
}

// What stays in the record: each install's lines, pop-up windows and modules left, with the
// copy of panel.cfg that shows what its lines are.
std::vector<InstallRecord> Remaining(const Uninstalling& u) {
  const auto& records = u.records();
  std::vector<InstallRecord> remaining;
  for (size_t r = 0; r < records.size(); ++r) {
    InstallRecord keep;
    keep.when = records[r].when;
    for (size_t i = 0; i < records[r].lines.size(); ++i)
      if (u.linesFate[r][i] == Fate::kLeft) keep.lines.push_back(records[r].lines[i]);
    for (const InstallRecord::Line& l : records[r].windowLines)
      if (const auto w = u.windowsFate[r].find(l.window); w != u.windowsFate[r].end() && w->second == Fate::kLeft)
        keep.windowLines.push_back(l);
    for (size_t i = 0; i < records[r].modules.size(); ++i)
      if (u.modulesLeft[r][i]) keep.modules.push_back(records[r].modules[i]);
    if (u.stepLeft(r)) keep.panelBefore = records[r].panelBefore;
    if (!keep.lines.empty() || !keep.windowLines.empty() || !keep.modules.empty()) remaining.push_back(keep);
  }
  return remaining;
}

// The planned changes made, each added to `done` as it is.
void ApplyUninstall(Uninstalling& u, std::vector<std::string>& done) {
  if (u.cfg.doc.bytes() != u.before) {
    // Only lines this bench added go: the file holds every byte the user wrote, no backup needed.
    files::Replace(u.cfgPath, u.cfg.doc.bytes(), files::Backup::kNone, u.cfg.seen);
    done.push_back("wrote " + u.cfgPath);
  }
  for (const fs::path& b : u.copiesToRemove) {
    files::Remove(b.string());
    done.push_back("removed " + b.string());
  }
  for (const ModuleStep& s : u.moduleSteps) {
    if (s.kind == ModuleStep::kRemove) {
      files::Remove(s.path.string());
      done.push_back("removed " + s.path.string());
      continue;
    }
    if (s.kind == ModuleStep::kPutBack) {
      files::RenameOver(s.from.string(), s.path.string());
    } else {
      files::RenameNew(s.from.string(), s.path.string());
    }
    done.push_back("put back " + s.path.string());
  }
  bool emptyGauges = false;
  for (const InstallRecord& r : u.records())
    if (r.madeGauges) {
      std::error_code ec;
      emptyGauges = fs::is_empty(u.f.gauges, ec) && !ec;
    }
  if (emptyGauges) {
    files::RemoveFolder(u.f.gauges.string());
    done.push_back("removed the folder " + u.f.gauges.string());
  }
  // What is left stays in the record, with the copy of panel.cfg that shows what its lines are.
  const std::vector<InstallRecord> remaining = Remaining(u);
  if (remaining.empty()) {
    u.recordFile.remove();
    done.push_back("removed the record " + u.recordPath);
  } else if (done.empty()) {
    done.push_back("nothing to take back now; the record lists what is left");
  } else {
    u.recordFile.write(RecordText(remaining));
    done.push_back("kept in the record " + u.recordPath + " what was left");
  }
}

}  // namespace

int Uninstall(const UninstallOptions& o, std::ostream& out) {
  Uninstalling u(o, FindFolders(o.sim, o.aircraft));
  if (!o.dryRun) u.locks = LockFolders(u.f, out);
  u.recordFile = ReadRecordFile(u.f.record);
  u.recordPath = u.f.record.string();
  if (u.records().empty()) throw std::runtime_error(u.recordPath + ": no install record here; nothing to undo, nothing was changed");
  u.verb = o.dryRun ? "would " : "";
  u.cfgPath = u.f.cfg.string();
  u.cfgTarget = files::WriteTarget(u.cfgPath);
  u.cfg = ReadPanelFile(u.cfgPath);
  u.before = u.cfg.doc.bytes();

  ReadKeptCopies(u);
  TakeBackLines(u, out);
  PlanCopiesRemoved(u, out);
  PlanModules(u, out);
  if (o.dryRun) {
    out << "dry run: nothing was changed\n";
    return 0;
  }
  std::vector<std::string> done;
  try {
    ApplyUninstall(u, done);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("uninstall stopped: ") + e.what() + "; done before it: " +
                             (done.empty() ? std::string("nothing") : Join(done)) + "; the rest is as it was and the record still lists it");
  }
  for (const std::string& d : done) out << d << "\n";
  return 0;
}

}  // namespace install
