/*
 * Holds steps that install and uninstall share. These take the folder locks and clear temporaries
 * left by killed runs, read and rewrite the record file only over the version read, and read
 * panel.cfg with size and text checks. Smaller helpers match gauge names, take one line of text,
 * join names and decode a window background.
 */
#include "install/install_steps.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "files/any_case.h"
#include "panel/background_file.h"
#include "text/text.h"

namespace install {

using text::Lower;

// The callback prints a line when another run holds the lock. kLockWait is converted to
// milliseconds for FolderLock.
std::unique_ptr<files::FolderLock> Lock(const fs::path& folder, std::ostream& out) {
  return std::make_unique<files::FolderLock>(folder.string(), std::chrono::duration_cast<std::chrono::milliseconds>(kLockWait), [&] {
    out << "waiting for another run that is changing " << folder.string() << "\n";
    out.flush();
  });
}

// The panel folder is locked first, then Gauges. Temporaries are cleared only after the locks are
// held, while no other run holding them can be writing there.
Locks LockFolders(const SimFolders& f, std::ostream& out) {
  Locks locks;
  locks.panel = Lock(f.panel, out);
  if (f.gaugesExists) locks.gauges = Lock(f.gauges, out);
  // Temporaries are matched by the name of the file panel.cfg's writes go to. That file may lie in
  // another folder, so that folder is cleared as well.
  const std::string cfgName = fs::path(files::WriteTarget(f.cfg.string())).filename().string();
  files::ClearTemporaries(f.panel.string(), [&](std::string_view n) { return n == cfgName || n == kRecordName; });
  const fs::path target = fs::path(files::WriteTarget(f.cfg.string())).parent_path();
  if (target != f.panel) files::ClearTemporaries(target.string(), [&](std::string_view n) { return n == cfgName; });
  if (f.gaugesExists)
    files::ClearTemporaries(f.gauges.string(), [](std::string_view n) { return Lower(std::string(n)).ends_with(".gau"); });
  return locks;
}

// Replace is given the version last seen. Re-reading afterwards makes the next write or remove
// compare against this write; different bytes mean another writer came in between.
void RecordFile::write(const std::string& text) {
  files::Replace(path, text, files::Backup::kNone, seen);
  seen = files::ReadSeen(path, kMaxRecordBytes, false);
  if (seen.bytes != text) throw files::Conflict(path + ": changed while it was written", 0);
}

// Any difference in inode, device, modification time or bytes since the last read or write leaves
// the file in place.
void RecordFile::remove() {
  const files::Seen now = files::ReadSeen(path, kMaxRecordBytes, false);
  if (now.inode != seen.inode || now.device != seen.device || now.modifiedNs != seen.modifiedNs || now.bytes != seen.bytes)
    throw files::Conflict(path + ": changed since it was read (by another program or run); it is left as it is", 0);
  files::Remove(path);
}

RecordFile ReadRecordFile(const fs::path& path) {
  // When the file does not exist, seen keeps its default and records stays empty.
  RecordFile r{path.string(), {}, {}};
  if (!files::Exists(r.path)) return r;
  r.seen = files::ReadSeen(r.path, kMaxRecordBytes, false);
  r.records = ParseRecords(r.seen.bytes, r.path);
  return r;
}

PanelFile ReadPanelFile(const std::string& path) {
  files::Seen seen;
  try {
    seen = files::ReadSeen(path, panel::Document::kMaxBytes);
  } catch (const files::Error& e) {
    // Only the too-large error (EFBIG) gets a clearer message; any other read error passes on
    // unchanged.
    if (e.code != EFBIG) throw;
    throw std::runtime_error(path + ": more than " + std::to_string(panel::Document::kMaxBytes) + " bytes, far more than a panel configuration");
  }
  if (seen.bytes.find('\0') != std::string::npos)
    throw std::runtime_error(path + ": not a text file (it holds NUL bytes); a panel configuration is text");
  panel::Document doc = panel::Document::FromBytes(seen.bytes, path);
  return {std::move(seen), std::move(doc)};
}

std::string LineText(const std::string& bytes, int line) {
  size_t start = 0;
  for (int i = 1; i < line && start != std::string::npos; ++i) {
    start = bytes.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return {};
  size_t end = bytes.find('\n', start);
  if (end == std::string::npos) end = bytes.size();
  if (end > start && bytes[end - 1] == '\r') --end;
  return bytes.substr(start, end - start);
}

// moduleName is compared without .gau. "Gauges\RPM_Gauge.gau!rpm" names module rpm_gauge, gauge
// rpm: the folder and .gau are dropped, and the part after '!' must be empty or the gauge.
bool Names(const std::string& written, const std::string& moduleName, const std::string& gaugeName) {
  const std::string name = Lower(written), module = Lower(moduleName), gauge = Lower(gaugeName);
  auto moduleMatches = [&](std::string m) {
    std::replace(m.begin(), m.end(), '\\', '/');
    if (const size_t slash = m.rfind('/'); slash != std::string::npos) m.erase(0, slash + 1);
    if (m.ends_with(".gau")) m.resize(m.size() - 4);
    return m == module;
  };
  if (const size_t bang = name.find('!'); bang != std::string::npos)
    return moduleMatches(name.substr(0, bang)) && (bang + 1 == name.size() || name.substr(bang + 1) == gauge);
  return name == gauge || moduleMatches(name) || name == module + "." + gauge;
}

std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
  return s;
}

render::Image ReadBackground(const fs::path& folder, const std::string& file) {
  // Failures of the decode are rethrown with the file name in front.
  const auto at = files::FindPathInAnyCase(folder.string(), file);
  if (!at) throw std::runtime_error(file + " is not in " + folder.string());
  try {
    return panel::ReadBackground(*at);
  } catch (const std::exception& e) {
    throw std::runtime_error(file + ": " + e.what());
  }
}

}  // namespace install
