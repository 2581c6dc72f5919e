#include "install/install_apply.h"

#include <functional>
#include <stdexcept>

#include "install/sha256.h"

namespace install {
namespace {

// Steps done, each with the way to take it back. The record's step is taken back only when
// every later one was: else it stays, listing what is left for uninstall to finish.
struct Done {
  std::string what;
  std::function<void()> undo;
  bool record = false;
};

// Takes back `done` newest first; the message says what was changed and is now as it was, and
// what could not be taken back.
std::string Rollback(std::vector<Done>& done) {
  std::string back, left, kept;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (it->record && !left.empty()) {
      kept = "the record is kept, listing what was done, so that gaugebench uninstall can take the rest back";
      continue;
    }
    try {
      it->undo();
      back += (back.empty() ? "" : "; ") + it->what;
    } catch (const std::exception& e) {
      left += (left.empty() ? "" : "; ") + it->what + " (" + e.what() + ")";
    }
  }
  std::string m;
  if (done.empty()) return "nothing was changed";
  if (!back.empty()) m += "taken back, so as it was: " + back;
  if (!left.empty()) m += std::string(m.empty() ? "" : "; ") + "NOT taken back: " + left;
  if (!kept.empty()) m += "; " + kept;
  return m;
}

InstallRecord::Module Copied(const Copy& c) {
  return {c.path.filename().string(), c.gauge->bytes.size(), Sha256(c.gauge->bytes), std::nullopt, "", 0};
}

// The record as the run means to leave it: the copies and the backups under the names free now.
InstallRecord Planned(const Plan& p, const std::vector<Copy>& copies) {
  InstallRecord planned = p.record;
  planned.madeGauges = !p.folders.gaugesExists && !copies.empty();
  for (const Copy& c : copies) {
    InstallRecord::Module m = Copied(c);
    if (c.replaces) {
      m.kept = fs::path(files::FreeBackupName(c.path.string())).filename().string();
      m.keptHash = Sha256(c.replaces->bytes);
    }
    planned.modules.push_back(m);
  }
  if (!p.record.lines.empty())
    planned.panelBefore = InstallRecord::Copy{fs::path(files::FreeBackupName(files::WriteTarget(p.cfgPath))).filename().string(),
                                              Sha256(p.cfg.seen.bytes), 0};
  return planned;
}

// The record of the earlier installs and `r`, written over the version read.
void WriteRecord(Plan& p, const InstallRecord& r) {
  std::vector<InstallRecord> all = p.recordFile.records;
  all.push_back(r);
  p.recordFile.write(RecordText(all));
}

void WritePlannedRecord(Plan& p, const InstallRecord& planned, std::vector<Done>& done) {
  const bool had = p.recordFile.seen.exists;
  const std::string before = p.recordFile.seen.bytes;
  WriteRecord(p, planned);
  RecordFile& recordFile = p.recordFile;
  done.push_back({"wrote the record " + recordFile.path,
                  [had, before, &recordFile] {
                    if (had) {
                      recordFile.write(before);
                    } else {
                      recordFile.remove();
                    }
                  },
                  true});
}

void MakeGaugesFolder(Plan& p, std::vector<Done>& done, std::ostream& out) {
  const std::string gauges = p.folders.gauges.string();
  files::MakeFolder(gauges);
  done.push_back({"made " + gauges, [gauges] { files::RemoveFolder(gauges); }});
  p.record.madeGauges = true;
  p.locks.gauges = Lock(p.folders.gauges, out);
}

void CopyModule(Plan& p, const Copy& c, std::vector<Done>& done) {
  InstallRecord::Module m = Copied(c);
  const std::string path = c.path.string();
  if (c.replaces) {
    const files::Written w = files::Replace(path, c.gauge->bytes, files::Backup::kFirstFree, *c.replaces);
    const std::string backup = *w.backup;
    done.push_back({"copied " + path + " (the old one kept as " + fs::path(backup).filename().string() + ")",
                    [backup, path] { files::RenameOver(backup, path); }});
    m.kept = fs::path(backup).filename().string();
    m.keptHash = Sha256(c.replaces->bytes);
  } else {
    files::Create(path, c.gauge->bytes);
    done.push_back({"copied " + path, [path] { files::Remove(path); }});
  }
  p.record.modules.push_back(m);
}

void WritePanel(Plan& p, std::vector<Done>& done) {
  const files::Written w = files::Replace(p.cfgPath, p.cfg.doc.bytes(), files::Backup::kFirstFree, p.cfg.seen);
  const std::string backup = *w.backup;
  const std::string target = files::WriteTarget(p.cfgPath);
  done.push_back({"wrote " + p.cfgPath + " (the old one kept as " + fs::path(backup).filename().string() + ")",
                  [backup, target] { files::RenameOver(backup, target); }});
  p.record.panelBefore = InstallRecord::Copy{fs::path(backup).filename().string(), Sha256(p.cfg.seen.bytes), 0};
}

}  // namespace

void ApplyPlan(Plan& p, const std::vector<Copy>& copies, std::ostream& out) {
  // The record is written again at the end should a backup have landed under another name than
  // planned.
  const InstallRecord planned = Planned(p, copies);
  std::vector<Done> done;
  try {
    WritePlannedRecord(p, planned, done);
    if (!p.folders.gaugesExists && !copies.empty()) MakeGaugesFolder(p, done, out);
    for (const Copy& c : copies) CopyModule(p, c, done);
    if (!p.record.lines.empty()) WritePanel(p, done);
    if (RecordText({p.record}) != RecordText({planned})) WriteRecord(p, p.record);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("install failed: ") + e.what() + "; " + Rollback(done));
  }
  for (const Done& d : done) out << d.what << "\n";
}

}  // namespace install
