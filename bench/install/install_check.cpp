/*
 * Checks and prints, before anything changes, what an install would do. CheckPlan has PlanCopies
 * walk our modules against the gauges folder and print for each one whether it would be copied, is
 * already there, or replaces a different file that is kept under a free backup name. PrintLines
 * then prints panel.cfg's lines, and CheckWritable runs only when something is to change. The Copy
 * list returned carries each replaced file as read, so that the apply step writes over exactly
 * that version.
 */
#include "install/install_check.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "panel_cfg/cfg_keys.h"
#include "platform/files.h"

namespace install {
namespace {

// Why the file at `path` may not be written over (its owner may not write it), or "".
std::string ReadOnly(const fs::path& path) {
  platform::Status st;
  // A file whose status cannot be read is not refused here; only one whose owner may not write it
  // is.
  if (platform::FollowStatus(path.string(), st) != 0 || st.ownerWritable) return "";
  return path.string() + ": the file is read-only, so it is left as it is; to change it, make it writable (" +
         platform::MakeWritableHint(path.string()) + ") and run again; nothing was changed";
}

// The module files, checked now so that nothing in the way is found halfway.
std::vector<Copy> PlanCopies(const InstallOptions& o, const Plan& p, std::ostream& out) {
  const SimFolders& f = p.folders;
  const std::string verb = o.dryRun ? "would " : "";
  std::vector<Copy> copies;
  out << "gauges folder " << f.gauges.string() << (f.gaugesExists ? "" : o.dryRun ? " (would be made)" : " (made)") << ":\n";
  for (const Ours& g : p.ours) {
    // With no gauges folder yet, nothing is looked up and every module is copied.
    const auto existing = f.gaugesExists ? FindChild(f.gauges, g.file) : std::nullopt;
    if (!existing) {
      out << "  " << g.file << ": " << verb << "copy\n";
      copies.push_back({&g, f.gauges / g.file, std::nullopt});
      continue;
    }
    std::error_code ec;
    // symlink_status does not follow a link, so a link is refused even when it points at a regular
    // file.
    const auto st = fs::symlink_status(*existing, ec);
    if (st.type() != fs::file_type::regular)
      throw std::runtime_error(existing->string() + ": " + (st.type() == fs::file_type::directory ? "a folder" : st.type() == fs::file_type::symlink ? "a link" : "not a regular file") +
                               " is in the way of " + g.file + "; nothing was changed");
    files::Seen there = files::ReadSeen(existing->string(), kMaxModuleBytes * 4, false);
    // A module already there byte for byte needs no copy and no backup.
    if (there.bytes == g.bytes) {
      out << "  " << existing->filename().string() << ": already there\n";
      continue;
    }
    // The backup name is worked out here only for printing; ApplyPlan rewrites its record if the
    // backup lands under another name.
    const std::string backup = fs::path(files::FreeBackupName(existing->string())).filename().string();
    out << "  " << g.file << ": " << verb << "copy; the different " << existing->filename().string() << " there "
        << (o.dryRun ? "would be" : "is") << " kept as " << backup << "\n";
    // The bytes read travel with the copy, so the replace later goes over the version seen here.
    copies.push_back({&g, *existing, std::move(there)});
  }
  return copies;
}

// The lines to add to panel.cfg, printed.
void PrintLines(const InstallOptions& o, const Plan& p, std::ostream& out) {
  const std::string verb = o.dryRun ? "would " : "";
  out << p.cfgPath << " " << panel::WindowSection(p.target) << (p.made ? " (a new pop-up window)" : "") << ":\n";
  for (const std::string& present : p.present) out << "  already listed: " << present << "\n";
  // Window lines with empty text are not printed.
  for (const InstallRecord::Line& l : p.record.windowLines)
    if (!l.text.empty()) out << "  " << verb << "add: " << l.text << "\n";
  for (const InstallRecord::Line& l : p.record.lines) out << "  " << verb << "add: " << l.text << "\n";
  if (p.record.lines.empty()) out << "  nothing to add\n";
  if (!p.record.lines.empty())
    out << "  the file as it was " << (o.dryRun ? "would be" : "is") << " kept as "
        << fs::path(files::FreeBackupName(files::WriteTarget(p.cfgPath))).filename().string() << "\n";
}

// Every folder written must be writable, and a file its owner may not write is the owner's to
// open up: both refused before anything changes.
void CheckWritable(const Plan& p, const std::vector<Copy>& copies) {
  const SimFolders& f = p.folders;
  const fs::path cfgTarget = files::WriteTarget(p.cfgPath);
  // Without a gauges folder, the simulator folder must be writable, because the gauges folder will
  // be made there.
  for (const fs::path& folder : {f.gaugesExists ? f.gauges : f.sim, cfgTarget.parent_path(), f.panel})
    if (const int e = platform::CanWriteIn(folder.string()))
      throw std::runtime_error(folder.string() + ": cannot write there (" + platform::ErrorText(e) + "); nothing was changed");
  std::vector<fs::path> replaced;
  if (!p.record.lines.empty()) replaced.push_back(cfgTarget);
  for (const Copy& c : copies)
    if (c.replaces) replaced.push_back(c.path);
  // The record file counts only when it already exists; a new one has nothing to write over.
  if (files::Exists(f.record.string())) replaced.push_back(f.record);
  for (const fs::path& path : replaced)
    if (const std::string why = ReadOnly(path); !why.empty()) throw std::runtime_error(why);
}

}  // namespace

std::vector<Copy> CheckPlan(const InstallOptions& o, const Plan& p, std::ostream& out) {
  std::vector<Copy> copies = PlanCopies(o, p, out);
  PrintLines(o, p, out);
  // With nothing to copy and no lines to add, nothing changes, so writability is not checked.
  if (copies.empty() && p.record.lines.empty()) return copies;
  CheckWritable(p, copies);
  return copies;
}

std::string Opening(const InstallOptions& o, const Plan& p) {
  // AddLines sets p.made and p.popup together, so p.popup is set whenever this returns text.
  if (!p.made) return "";
  return "the gauges " + std::string(o.dryRun ? "would be" : "are") + " in a pop-up window of their own, " +
         panel::WindowSection(p.made->number) + " titled \"" + p.made->title + "\" (" + std::to_string(p.popup->w) + " x " +
         std::to_string(p.popup->h) + ", hidden until opened): in the simulator, open it from the window menu by that title\n";
}

}  // namespace install
