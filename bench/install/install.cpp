/*
 * Installs a folder of .gau modules into an aircraft's panel.cfg and takes them out again. Install
 * loads each module to learn its gauge name and frame, and takes sizes and grouping from a sample
 * panel. It picks a window and places the gauges in free room, at --at, or in a new pop-up window.
 * Then it writes the record, copies the modules and rewrites panel.cfg, taking back the steps
 * already done, newest first, if one fails. Uninstall proves each recorded install's lines through
 * a kept copy or a hash, plans every change before making any, and rewrites the record with what
 * it left. Outside a dry run, both lock the panel folder before the Gauges folder.
 */
#include "install.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "files/user_file.h"
#include "platform/files.h"
#include "folders.h"
#include "layout.h"
#include "module.h"
#include "panel/document.h"
#include "panel/panel.h"
#include "popup_window.h"
#include "record.h"
#include "sha256.h"
#include "gauge_users.h"
#include "panel/cfg_text.h"
#include "text.h"

using text::Lower;

namespace install {
namespace {

constexpr size_t kMaxModules = 256;               // .gau files taken from our folder
constexpr size_t kMaxModuleBytes = 16u << 20;     // each
constexpr size_t kMaxBitmapBytes = 64u << 20;     // a window background
// 16 << 20 is 16,777,216 pixels: a 4096 x 4096 background is allowed, but 4097 x 4096 is not.
constexpr int64_t kMaxBitmapPixels = int64_t{16} << 20;
constexpr size_t kMaxRecordBytes = 4u << 20;
constexpr auto kLockWait = std::chrono::seconds(60);
// Sizes tried, as parts of the sample panel's, until the gauges fit.
constexpr double kScales[] = {1.0, 0.9, 0.8, 0.75, 2.0 / 3.0};

// Window 5 gives [Window05], and window 12 gives [Window12].
std::string Section(int window) { return "[Window" + std::string(window < 10 ? "0" : "") + std::to_string(window) + "]"; }

// The text of line `line` (from 1) of `bytes`, without its line end.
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

// One of our modules.
struct Ours {
  std::string file, module, gaugeName, bytes;  // file name, its stem, the gauge it holds
  int frameW = 0, frameH = 0;
};

// Whether a panel.cfg gauge name names this gauge: module!gauge (the module maybe in a folder,
// with or without .gau), module.gauge, the gauge name or the module alone; any letter case.
bool Names(const std::string& written, const std::string& moduleName, const std::string& gaugeName) {
  const std::string name = Lower(written), module = Lower(moduleName), gauge = Lower(gaugeName);
  // Takes the module part as written: separators are made one kind, the folder is dropped and a
  // trailing .gau is cut, so Panel\Mod.GAU becomes mod.
  auto moduleMatches = [&](std::string m) {
    std::replace(m.begin(), m.end(), '\\', '/');
    if (const size_t slash = m.rfind('/'); slash != std::string::npos) m.erase(0, slash + 1);
    if (m.ends_with(".gau")) m.resize(m.size() - 4);
    return m == module;
  };
  // With a bang, the module part must match, and the gauge part must be empty or equal to the
  // gauge name: both mod! and mod!needle name the gauge needle of module mod.
  if (const size_t bang = name.find('!'); bang != std::string::npos)
    return moduleMatches(name.substr(0, bang)) && (bang + 1 == name.size() || name.substr(bang + 1) == gauge);
  // Without a bang, any of the three forms counts, so a bare gauge name matches whatever module
  // holds a gauge of that name.
  return name == gauge || moduleMatches(name) || name == module + "." + gauge;
}

std::vector<Ours> LoadOurs(const std::string& folder) {
  std::error_code ec;
  // On failure, is_directory sets ec, and that message is shown instead of "no such folder".
  if (!fs::is_directory(folder, ec))
    throw std::runtime_error(folder + ": " + (ec ? ec.message() : std::string("no such folder")) +
                             " (name the folder of our .gau files with --gauges); nothing was changed");
  auto unreadable = [&] {
    throw std::runtime_error(folder + ": cannot read the folder (" + ec.message() + "); nothing was changed");
  };
  std::vector<fs::path> paths;
  // Only the folder's direct entries are looked at; a .gau entry that is not a regular file is
  // passed over.
  fs::directory_iterator it(folder, ec), end;
  if (ec) unreadable();
  for (; it != end; it.increment(ec)) {
    if (ec) unreadable();
    std::error_code type;
    if (Lower(it->path().extension().string()) == ".gau" && it->is_regular_file(type)) paths.push_back(it->path());
  }
  if (ec) unreadable();
  // Sorting by path puts the modules in the byte order of their names, whatever order the system
  // lists them in. The count limit is checked only once the whole listing is gathered.
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) throw std::runtime_error(folder + ": no .gau files to install; nothing was changed");
  if (paths.size() > kMaxModules)
    throw std::runtime_error(folder + ": " + std::to_string(paths.size()) + " .gau files; an install takes at most " +
                             std::to_string(kMaxModules));
  std::vector<Ours> ours;
  for (const fs::path& p : paths) {
    Ours o;
    o.file = p.filename().string();
    o.module = p.stem().string();
    // The bytes are read here (at most kMaxModuleBytes); these bytes are what later gets copied
    // and hashed.
    o.bytes = files::ReadAll(p.string(), kMaxModuleBytes);
    try {
      auto m = host::Module::Load(p.string());
      // Each module is loaded and started so that it reports its gauge name and the frame it
      // draws. Any exception from that becomes a refusal naming the file.
      m->start();
      o.gaugeName = m->gaugeName();
      o.frameW = m->frame().width, o.frameH = m->frame().height;
    } catch (const std::exception& e) {
      throw std::runtime_error(p.string() + ": does not load: " + e.what() + "; nothing was changed");
    }
    // A zero or negative frame is refused here, because the sizes later divide by frameW and scale
    // by frameH.
    if (o.frameW <= 0 || o.frameH <= 0) throw std::runtime_error(p.string() + ": the gauge drew an empty frame; nothing was changed");
    ours.push_back(std::move(o));
  }
  return ours;
}

// Each of our gauges as the sample panel shows it: its width there, in the sample background's
// pixels, and its group (the lines listed together).
struct SampleGauge {
  int width = 0;
  int group = 0;
  // The gauge's place among our gauges in the sample window, counting up from 0 across all groups;
  // it orders the members within a group.
  int order = 0;
};

std::map<std::string, SampleGauge> ReadSample(const std::string& sample, const std::string& gaugesDir, const std::vector<Ours>& ours) {
  std::unique_ptr<panel::Panel> p;
  try {
    // The sample is loaded with our own gauge folder as its gauges folder, so its placements
    // resolve to our modules.
    p = panel::Panel::Load(sample, gaugesDir);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the sample panel cannot be read (name it with --sample PANEL.CFG): ") + e.what() +
                             "; nothing was changed");
  }
  const panel::Config config = panel::Document::Read(sample).parse();
  // The sample's window is chosen with every background file accepted.
  const WindowChoice main = ChooseWindow(config, std::nullopt, [](const std::string&) { return true; });
  std::map<std::string, SampleGauge> found;
  for (const panel::Window& w : p->windows()) {
    if (w.number != main.number) continue;
    int group = 0, lastLine = -2, order = 0;
    for (const panel::Placement& g : w.gauges) {
      if (g.line != lastLine + 1) ++group;
      lastLine = g.line;
      if (!g.module) continue;
      // Only the first placement of a module counts; later placements of the same module are
      // ignored.
      for (const Ours& o : ours)
        if (Lower(fs::path(g.module->path()).filename().string()) == Lower(o.file) && !found.count(o.module))
          found[o.module] = {g.w, group, order++};
    }
  }
  return found;
}

// The background bitmap `file` of a window in `folder` (a path with \ or / separators, any
// letter case), decoded; throws std::runtime_error saying why it cannot be.
render::Image ReadBackground(const fs::path& folder, const std::string& file) {
  std::string rel = file;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  fs::path at = folder;
  // Each part of the path is matched in any letter case, one folder at a time, so Panel\BG.bmp
  // finds panel/bg.BMP.
  for (const auto& part : fs::path(rel)) {
    const auto child = FindChild(at, part.string());
    if (!child) throw std::runtime_error(file + " is not in " + folder.string());
    at = *child;
  }
  const std::string bytes = files::ReadAll(at.string(), kMaxBitmapBytes);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Bytes 18 to 25 are read as the little-endian width and height of a BMP info header. The height
  // is made positive, since a BMP may store it negative, and too many pixels are refused before
  // decoding. A file shorter than 26 bytes goes straight to the decoder.
  if (bytes.size() >= 26) {
    const int64_t w = static_cast<int32_t>(data[18] | data[19] << 8 | data[20] << 16 | static_cast<uint32_t>(data[21]) << 24);
    const int64_t h = std::abs(static_cast<int64_t>(static_cast<int32_t>(data[22] | data[23] << 8 | data[24] << 16 |
                                                                         static_cast<uint32_t>(data[25]) << 24)));
    if (w * h > kMaxBitmapPixels) throw std::runtime_error(file + ": " + std::to_string(w) + " x " + std::to_string(h) + " pixels, too many");
  }
  try {
    return render::decodeBmpFile({data, bytes.size()});
  } catch (const std::exception& e) {
    throw std::runtime_error(file + ": " + e.what());
  }
}

// `[fltsim]` `alias=` of a panel.cfg: the aircraft whose panel this one uses, if any.
std::optional<std::string> Alias(const std::string& bytes) {
  std::string section;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    start = end + 1;
    // A ; starts a comment only as the first byte of the line, while // starts one anywhere:
    // alias=a//b reads as alias=a.
    const size_t comment = std::min(line.find(';') == 0 ? 0 : std::string::npos, line.find("//"));
    if (comment != std::string::npos) line.resize(comment);
    // Spaces, tabs, carriage returns and any of the three byte-order-mark bytes are skipped at the
    // start. A line with nothing else is passed over, which also keeps front() below on a
    // non-empty line.
    const size_t b = line.find_first_not_of(" \t\r\xEF\xBB\xBF");
    if (b == std::string::npos) continue;
    line = line.substr(b, line.find_last_not_of(" \t\r") - b + 1);
    if (line.front() == '[') {
      // Section names are compared in lower case, so [FLTSIM] counts; the first non-empty alias in
      // that section is returned.
      section = Lower(line);
    } else if (section == "[fltsim]") {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = Lower(line.substr(0, eq));
      key.erase(key.find_last_not_of(" \t") + 1);
      std::string value = line.substr(eq + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      if (key == "alias" && !value.empty()) return value;
    }
  }
  return std::nullopt;
}

// The locks of an install or an uninstall: the panel folder, then the Gauges folder.
struct Locks {
  std::unique_ptr<files::FolderLock> panel, gauges;
};
std::unique_ptr<files::FolderLock> Lock(const fs::path& folder, std::ostream& out) {
  // Waits at most kLockWait (60 seconds) for another run's lock; the callback prints which folder
  // is being waited for.
  return std::make_unique<files::FolderLock>(folder.string(), std::chrono::duration_cast<std::chrono::milliseconds>(kLockWait), [&] {
    out << "waiting for another run that is changing " << folder.string() << "\n";
    out.flush();
  });
}

// Clears what killed runs left in the folders: temporaries of panel.cfg, of the record and of
// modules.
void ClearLeftovers(const SimFolders& f) {
  // panel.cfg may be a link, so temporaries are named after the file it leads to. In the panel
  // folder they are cleared for that name and for the record.
  const std::string cfgName = fs::path(files::WriteTarget(f.cfg.string())).filename().string();
  files::ClearTemporaries(f.panel.string(), [&](std::string_view n) { return n == cfgName || n == kRecordName; });
  const fs::path target = fs::path(files::WriteTarget(f.cfg.string())).parent_path();
  // When the link leads into another folder, that folder is cleared too, of panel.cfg temporaries
  // only.
  if (target != f.panel) files::ClearTemporaries(target.string(), [&](std::string_view n) { return n == cfgName; });
  // Only a Gauges folder that was found is cleared, and there any .gau name qualifies.
  if (f.gaugesExists)
    files::ClearTemporaries(f.gauges.string(), [](std::string_view n) { return Lower(std::string(n)).ends_with(".gau"); });
}

std::string Now() { return text::LocalTime("%Y-%m-%d %H:%M:%S"); }

// The install record of a panel folder, as read (or last written): written again only over that
// version, so that a record someone else changed meanwhile is never lost.
struct RecordFile {
  std::string path;
  files::Seen seen;  // "no file" when there is none
  std::vector<InstallRecord> records;

  void write(const std::string& text) {
    // Replace is given the version last seen. The re-read then becomes the new version, and any
    // bytes other than those just written mean another writer came in between.
    files::Replace(path, text, files::Backup::kNone, seen);
    seen = files::ReadSeen(path, kMaxRecordBytes, false);
    if (seen.bytes != text) throw files::Conflict(path + ": changed while it was written", 0);
  }
  void remove() {
    // Inode, device, modification time and bytes must all equal the version seen; any difference
    // leaves the file and throws.
    const files::Seen now = files::ReadSeen(path, kMaxRecordBytes, false);
    if (now.inode != seen.inode || now.device != seen.device || now.modifiedNs != seen.modifiedNs || now.bytes != seen.bytes)
      throw files::Conflict(path + ": changed since it was read (by another program or run); it is left as it is", 0);
    files::Remove(path);
  }
};

RecordFile ReadRecordFile(const fs::path& path) {
  RecordFile r{path.string(), {}, {}};
  // With no file, the list stays empty and seen keeps its default.
  if (!files::Exists(r.path)) return r;
  r.seen = files::ReadSeen(r.path, kMaxRecordBytes, false);
  r.records = ParseRecords(r.seen.bytes, r.path);
  return r;
}

// panel.cfg as read, with the version a write must replace.
struct PanelFile {
  files::Seen seen;
  panel::Document doc;
};
PanelFile ReadPanelFile(const std::string& path) {
  files::Seen seen;
  try {
    seen = files::ReadSeen(path, panel::Document::kMaxBytes);
  } catch (const files::Error& e) {
    // Only a file over the size limit gets its own message; other read errors pass through
    // unchanged.
    if (e.code != EFBIG) throw;
    throw std::runtime_error(path + ": more than " + std::to_string(panel::Document::kMaxBytes) + " bytes, far more than a panel configuration");
  }
  // NUL bytes mark the file as binary, and it is refused before any parse.
  if (seen.bytes.find('\0') != std::string::npos)
    throw std::runtime_error(path + ": not a text file (it holds NUL bytes); a panel configuration is text");
  panel::Document doc = panel::Document::FromBytes(seen.bytes, path);
  return {std::move(seen), std::move(doc)};
}

// Why the file at `path` may not be written over (its owner may not write it), or "".
std::string ReadOnly(const fs::path& path) {
  platform::Status st;
  // A status that cannot be read gives no refusal here; only a file whose owner may not write it
  // is refused.
  if (platform::FollowStatus(path.string(), st) != 0 || st.ownerWritable) return "";
  return path.string() + ": the file is read-only, so it is left as it is; to change it, make it writable (" +
         platform::MakeWritableHint(path.string()) + ") and run again; nothing was changed";
}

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
  // Goes newest first, and the record step is skipped once a later step failed to come back, so
  // the record still lists that step. For the steps record, copy A and panel.cfg, with A's undo
  // failing: panel.cfg comes back, A is listed as NOT taken back, and the record is kept.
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
  // This is checked after the loop, so an empty list reports that nothing was changed.
  if (done.empty()) return "nothing was changed";
  if (!back.empty()) m += "taken back, so as it was: " + back;
  if (!left.empty()) m += std::string(m.empty() ? "" : "; ") + "NOT taken back: " + left;
  if (!kept.empty()) m += "; " + kept;
  return m;
}

std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
  return s;
}

}  // namespace

// Returns 0 after an install, a dry run or a run with nothing to do; every refusal or failure
// throws instead.
int Install(const InstallOptions& o, std::ostream& out) {
  // The folders, our modules and the sample are all read before any lock is taken, and a failure
  // in any of them throws before anything is written.
  SimFolders f = FindFolders(o.sim, o.aircraft);
  const std::vector<Ours> ours = LoadOurs(o.gauges);
  const std::map<std::string, SampleGauge> sample = ReadSample(o.sample, o.gauges, ours);
  const std::string verb = o.dryRun ? "would " : "";

  Locks locks;
  // A dry run takes no lock and clears nothing. The panel folder is locked before the Gauges
  // folder, in the same order as Uninstall, and leftovers are cleared only while the locks are
  // held.
  if (!o.dryRun) {
    locks.panel = Lock(f.panel, out);
    if (f.gaugesExists) locks.gauges = Lock(f.gauges, out);
    ClearLeftovers(f);
  }
  const std::string cfgPath = f.cfg.string();
  // panel.cfg is read after the locks, and the version seen here is the one the final write must
  // replace.
  PanelFile cfg = ReadPanelFile(cfgPath);
  panel::Document& doc = cfg.doc;
  if (const auto alias = Alias(doc.bytes()))  // AIRCRAFT\panel, or the aircraft's folder alone
    throw std::runtime_error(cfgPath + " uses the panel of the aircraft \"" + alias->substr(0, alias->find_first_of("\\/")) +
                             "\" ([fltsim] alias=" + *alias + "); install into that aircraft's panel instead; nothing was changed");
  RecordFile recordFile = ReadRecordFile(f.record);
  const std::vector<InstallRecord>& earlier = recordFile.records;
  const panel::Config config = doc.parse();
  // The panel is loaded from the document already read, with the Gauges folder, to learn where its
  // current gauges sit.
  const auto loaded = panel::Panel::Load(doc, cfgPath, f.gauges.string());
  for (const panel::Warning& w : loaded->warnings()) out << "panel reader: " << w.text() << "\n";

  // The predicate reports whether a background file reads, swallowing the error; ChooseWindow
  // weighs it together with --window.
  const WindowChoice choice = ChooseWindow(config, o.window, [&](const std::string& file) {
    try {
      ReadBackground(f.cfg.parent_path(), file);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
  const panel::WindowConfig& wc = *std::find_if(config.windows.begin(), config.windows.end(),
                                                [&](const panel::WindowConfig& w) { return w.number == choice.number; });
  const panel::Window& window = *std::find_if(loaded->windows().begin(), loaded->windows().end(),
                                              [&](const panel::Window& w) { return w.number == choice.number; });
  out << "window " << choice.why << "\n";

  // The ground: the window's own bitmap, or its plain colour when it names none (see-through
  // black for an overlay), or nothing known when its bitmap cannot be read.
  std::optional<Ground> ground;
  try {
    // A window without a bitmap takes the loaded window's background colour as its ground.
    if (wc.file.empty()) {
      ground.emplace(window.background);
    } else {
      ground.emplace(ReadBackground(f.cfg.parent_path(), wc.file));
    }
  } catch (const std::exception& e) {
    // Without a readable ground, both --at and --scale are required. The ground then stays empty,
    // so the check that the gauges lie inside the window is skipped.
    if (!o.at || !o.scalePercent)
      throw std::runtime_error(Section(wc.number) + "'s background cannot be read: " + e.what() +
                               "; without it the bench cannot tell where the gauges fit: give --at X,Y and --scale PERCENT "
                               "to place them anyway, or choose another --window; nothing was changed");
    out << "  the background cannot be read (" << e.what() << "): the gauges go where --at puts them, unchecked against it\n";
  }

  // The gauges of the window with a known box; those without one are only named.
  std::vector<Box> taken;
  std::vector<std::pair<Box, std::string>> named;
  // The loaded placements and the parsed gauge lines are paired by index, up to the shorter list.
  // A gauge counts as sized when its module loaded or its line gives a width; such gauges also go
  // into `named` for the --at overlap messages.
  for (size_t i = 0; i < window.gauges.size() && i < wc.gauges.size(); ++i) {
    const panel::Placement& p = window.gauges[i];
    if (p.module || wc.gauges[i].w) {
      taken.push_back({p.x, p.y, p.w, p.h});
      named.push_back({taken.back(), "gauge" + std::string(p.number < 10 ? "0" : "") + std::to_string(p.number) + " " + p.name});
    } else {
      out << "  warning: " << cfgPath << ":" << p.line << ": " << p.name
          << " does not load here and its line gives no width: its size is not known; placed gauges may cover it\n";
      // A gauge of unknown size reserves only a 1 x 1 box for free-room placement. It is left out
      // of `named`, so --at is not checked against it.
      taken.push_back({p.x, p.y, 1, 1});  // at least its corner stays free
    }
  }

  // What is listed already (in the window, or in a pop-up window an earlier install made), and
  // the groups of what is not, in the sample panel's order.
  std::vector<const panel::WindowConfig*> listing = {&wc};
  // The pop-up windows of earlier installs also count as listings; the chosen window is left out
  // so that it is not searched twice.
  for (const InstallRecord& r : earlier)
    for (const int n : PopupWindows(r))
      for (const panel::WindowConfig& w : config.windows)
        if (w.number == n && w.number != wc.number) listing.push_back(&w);
  std::vector<std::string> present;
  std::map<std::pair<int, int>, std::vector<const Ours*>> byGroup;  // (group, order) -> gauges
  // Gauges missing from the sample get group keys from 1 << 20 (1,048,576) up, one key each, so in
  // the map they follow the sample's groups.
  int lone = 1 << 20;
  for (const Ours& g : ours) {
    std::optional<std::string> listedAt;
    for (const panel::WindowConfig* w : listing)
      for (const panel::GaugeLine& l : w->gauges)
        if (!listedAt && Names(l.name, g.module, g.gaugeName))
          listedAt = (w == &wc ? "" : Section(w->number) + " ") + "line " + std::to_string(l.line);
    if (listedAt) {
      present.push_back(g.module + "!" + g.gaugeName + " (" + *listedAt + ")");
      continue;
    }
    const auto s = sample.find(g.module);
    if (s == sample.end()) {
      out << "  note: " << g.file << " is not on the sample panel; it is placed alone at its own size\n";
      byGroup[{lone++, 0}].push_back(&g);
    } else {
      // The second part of the key is always 0, so all gauges of one sample group share one list.
      byGroup[{s->second.group, 0}].push_back(&g);
    }
  }
  std::vector<std::vector<const Ours*>> members;
  for (auto& [key, list] : byGroup) {
    // Within a group, gauges follow the sample's placement order; a gauge absent from the sample
    // counts as 0, but it is alone in its group.
    std::sort(list.begin(), list.end(), [&](const Ours* a, const Ours* b) {
      const auto sa = sample.find(a->module), sb = sample.find(b->module);
      return (sa == sample.end() ? 0 : sa->second.order) < (sb == sample.end() ? 0 : sb->second.order);
    });
    members.push_back(list);
  }
  auto groupsAt = [&](double scale) {
    std::vector<Group> groups;
    for (const auto& list : members) {
      Group g;
      for (const Ours* m : list) {
        const auto s = sample.find(m->module);
        // The width is the sample's width (or the frame's, when the gauge is absent from the
        // sample) times the scale, and the height keeps the frame's proportion. A sample width of
        // 120 at 0.75 gives 90, and a 200 x 100 frame then gives a height of 45. Both are at least
        // 1.
        const int w = std::max(1, static_cast<int>(std::lround((s == sample.end() ? m->frameW : s->second.width) * scale)));
        const int h = std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * m->frameH / m->frameW)));
        g.push_back({m->module, w, h});
      }
      groups.push_back(std::move(g));
    }
    return groups;
  };

  // Places: in the window, else (when the window was not asked for) in a pop-up window.
  std::vector<std::vector<Box>> boxes;
  double scale = o.scalePercent ? *o.scalePercent / 100.0 : 1.0;
  std::optional<PopupLayout> popup;
  if (!members.empty()) {
    // With --at, the gauges go at that point, at --scale or full size, and the run is refused
    // rather than the gauges moved when they do not fit.
    if (o.at) {
      const std::vector<Group> groups = groupsAt(scale);
      // PlaceAt is given the corner and the ground's width, which is 0 when there is no ground.
      boxes = PlaceAt(o.at->first, o.at->second, ground ? ground->width() : 0, groups);
      std::vector<std::string> refused;
      std::vector<std::pair<Box, std::string>> all = named;
      for (size_t gi = 0; gi < groups.size(); ++gi)
        for (size_t k = 0; k < groups[gi].size(); ++k) {
          const Box& b = boxes[gi][k];
          const std::string at = groups[gi][k].name + " at (" + std::to_string(b.x) + ", " + std::to_string(b.y) + "), " +
                                 std::to_string(b.w) + " x " + std::to_string(b.h);
          // Each box must lie inside the ground when there is one, and must clear every named
          // gauge and every box placed before it. All refusals are gathered and reported together.
          if (ground && (b.x < 0 || b.y < 0 || b.x + b.w > ground->width() || b.y + b.h > ground->height()))
            refused.push_back(at + " leaves the window (" + std::to_string(ground->width()) + " x " + std::to_string(ground->height()) + ")");
          for (const auto& [other, name] : all)
            if (other.near(b, 0)) refused.push_back(at + " covers " + name);
          all.push_back({b, groups[gi][k].name});
        }
      if (!refused.empty())
        throw std::runtime_error("--at " + std::to_string(o.at->first) + "," + std::to_string(o.at->second) + " does not fit: " +
                                 Join(refused) + "; nothing was changed");
    } else {
      // Without --scale, 100%, 90%, 80%, 75% and two thirds are tried in turn, and the first that
      // fits is kept; with --scale, only that scale is tried.
      std::vector<double> scales(std::begin(kScales), std::end(kScales));
      if (o.scalePercent) scales = {scale};
      std::optional<size_t> noRoom;
      for (const double s : scales) {
        // The ground is set here, because an unreadable background is accepted only together with
        // --at, which takes the other branch.
        const Placed placed = PlaceGroups(*ground, taken, groupsAt(s));
        if (!placed.noRoom) {
          boxes = placed.boxes;
          scale = s;
          noRoom.reset();
          break;
        }
        // noRoom keeps the index of the group that did not fit at the last scale tried; the
        // message lists that group's gauges at the smallest size.
        noRoom = placed.noRoom;
      }
      if (noRoom) {
        std::vector<std::string> names;
        const std::vector<Group> smallest = groupsAt(scales.back());
        for (const Item& i : smallest[*noRoom]) names.push_back(i.name + " (" + std::to_string(i.w) + " x " + std::to_string(i.h) + ")");
        // See-through means no bitmap and a colour that is absent or all zero, which is the
        // overlay case.
        const bool seeThrough = wc.file.empty() && (!wc.backgroundColor || (wc.backgroundColor->r | wc.backgroundColor->g | wc.backgroundColor->b) == 0);
        const std::string why = Section(wc.number) + " of " + cfgPath + " (" + std::to_string(ground->width()) + " x " +
                                std::to_string(ground->height()) + (seeThrough ? ", no bitmap and a see-through colour" : "") +
                                ") has no free solid room for " + Join(names) + " at " +
                                std::to_string(static_cast<int>(std::lround(scales.back() * 100))) + "% of the sample panel's size";
        // When the window was asked for, the run is refused; otherwise the gauges go into a new
        // pop-up window at --scale or full size, laid out by LayPopup.
        if (o.window)
          throw std::runtime_error(why + "; choose another --window, leave --window out for a pop-up window of their own, give --at X,Y "
                                         "(and --scale PERCENT), or place them on the page (gaugebench serve); nothing was changed");
        out << "  " << why << ": they go in a pop-up window of their own\n";
        scale = o.scalePercent ? *o.scalePercent / 100.0 : 1.0;
        popup = LayPopup(groupsAt(scale));
        boxes = popup->boxes;
      }
    }
    // The note about room is shown only when a smaller scale was picked automatically inside the
    // window itself.
    out << "  sizes: " << std::lround(scale * 100) << "% of the sample panel's, in " << (popup ? "the pop-up" : "this") << " window's pixels"
        << (scale < 1.0 && !o.scalePercent && !popup ? " (the window has no room for them at full size)" : "") << "\n";
  }

  // The lines, added to the document in memory first so that what is printed is what is written.
  struct Added {
    int number = 0;
    std::string module;
  };
  std::vector<Added> added;
  InstallRecord record;
  record.when = Now();
  int target = wc.number;
  std::optional<AddedPopup> made;
  // The pop-up window gets every gauge of every group, named module!gauge, and the record lists
  // the gauge and window lines that AddPopup reports.
  if (popup) {
    std::vector<std::string> names;
    for (const auto& list : members)
      for (const Ours* g : list) names.push_back(g->module + "!" + g->gaugeName);
    try {
      made = AddPopup(doc, *popup, names);
    } catch (const std::exception& e) {
      throw std::runtime_error("a pop-up window cannot be added to " + cfgPath + ": " + e.what() + "; nothing was changed");
    }
    target = made->number;
    record.lines = made->gaugeLines;
    record.windowLines = made->windowLines;
  } else {
    for (size_t gi = 0; gi < members.size(); ++gi)
      for (size_t k = 0; k < members[gi].size(); ++k) {
        const Ours& g = *members[gi][k];
        const Box& b = boxes[gi][k];
        // Each line goes at its box's corner with its width; the height is left out of the line.
        added.push_back({doc.add(wc.number, g.module + "!" + g.gaugeName, {b.x, b.y, b.w, std::nullopt}), g.module});
      }
    // The document is parsed again to learn each added line's line number and exact text, which
    // the record keeps and uninstall later compares.
    const panel::Config now = doc.parse();
    for (const panel::WindowConfig& w : now.windows)
      if (w.number == wc.number)
        for (const Added& a : added)
          for (const panel::GaugeLine& l : w.gauges)
            if (l.number == a.number) record.lines.push_back({w.number, l.number, l.line, LineText(doc.bytes(), l.line)});
  }

  // The module files, checked now so that nothing in the way is found halfway.
  struct Copy {
    const Ours* gauge;
    fs::path path;
    std::optional<files::Seen> replaces;  // the file there, as read
  };
  std::vector<Copy> copies;
  out << "gauges folder " << f.gauges.string() << (f.gaugesExists ? "" : o.dryRun ? " (would be made)" : " (made)") << ":\n";
  for (const Ours& g : ours) {
    // An existing module is found in any letter case. It must itself be a regular file; a link at
    // that name counts as in the way.
    const auto existing = f.gaugesExists ? FindChild(f.gauges, g.file) : std::nullopt;
    if (existing) {
      std::error_code ec;
      const auto st = fs::symlink_status(*existing, ec);
      if (st.type() != fs::file_type::regular)
        throw std::runtime_error(existing->string() + ": " + (st.type() == fs::file_type::directory ? "a folder" : st.type() == fs::file_type::symlink ? "a link" : "not a regular file") +
                                 " is in the way of " + g.file + "; nothing was changed");
      // The module already there is read up to four times kMaxModuleBytes. Identical bytes need no
      // copy, and different bytes get a planned backup name.
      files::Seen there = files::ReadSeen(existing->string(), kMaxModuleBytes * 4, false);
      if (there.bytes == g.bytes) {
        out << "  " << existing->filename().string() << ": already there\n";
        continue;
      }
      const std::string backup = fs::path(files::FreeBackupName(existing->string())).filename().string();
      out << "  " << g.file << ": " << verb << "copy; the different " << existing->filename().string() << " there "
          << (o.dryRun ? "would be" : "is") << " kept as " << backup << "\n";
      copies.push_back({&g, *existing, std::move(there)});
    } else {
      out << "  " << g.file << ": " << verb << "copy\n";
      copies.push_back({&g, f.gauges / g.file, std::nullopt});
    }
  }
  out << cfgPath << " " << Section(target) << (made ? " (a new pop-up window)" : "") << ":\n";
  for (const std::string& p : present) out << "  already listed: " << p << "\n";
  for (const InstallRecord::Line& l : record.windowLines)
    if (!l.text.empty()) out << "  " << verb << "add: " << l.text << "\n";
  for (const InstallRecord::Line& l : record.lines) out << "  " << verb << "add: " << l.text << "\n";
  if (record.lines.empty()) out << "  nothing to add\n";
  // This is the file panel.cfg leads to when it is a link; its backup and the write check on its
  // folder are made there.
  const fs::path cfgTarget = files::WriteTarget(cfgPath);
  if (!record.lines.empty()) {
    out << "  the file as it was " << (o.dryRun ? "would be" : "is") << " kept as "
        << fs::path(files::FreeBackupName(cfgTarget.string())).filename().string() << "\n";
  }
  // With nothing to copy or add, the run ends before any write check, even when it is not a dry
  // run.
  if (copies.empty() && record.lines.empty()) {
    out << "nothing to do: every gauge is there and listed\n";
    return 0;
  }
  // Write access is checked where each change lands: Gauges (or SIMDIR when Gauges is to be made),
  // the folder of panel.cfg's real file, and the panel folder for the record.
  for (const fs::path& folder : {f.gaugesExists ? f.gauges : f.sim, cfgTarget.parent_path(), f.panel})
    if (const int e = platform::CanWriteIn(folder.string()))
      throw std::runtime_error(folder.string() + ": cannot write there (" + platform::ErrorText(e) + "); nothing was changed");
  // A file its owner may not write is the owner's to open up: refused before anything changes.
  std::vector<fs::path> replaced;
  if (!record.lines.empty()) replaced.push_back(cfgTarget);
  for (const Copy& c : copies)
    if (c.replaces) replaced.push_back(c.path);
  // An existing record is replaced as well, so it too must be writable.
  if (files::Exists(f.record.string())) replaced.push_back(f.record);
  for (const fs::path& p : replaced)
    if (const std::string why = ReadOnly(p); !why.empty()) throw std::runtime_error(why);
  // How to find the gauges in the simulator.
  const std::string opening =
      made ? "the gauges " + std::string(o.dryRun ? "would be" : "are") + " in a pop-up window of their own, " + Section(made->number) +
                 " titled \"" + made->title + "\" (" + std::to_string(popup->w) + " x " + std::to_string(popup->h) +
                 ", hidden until opened): in the simulator, open it from the window menu by that title\n"
           : "";
  // A dry run has printed every planned step by now, and it returns before the record or any file
  // is touched.
  if (o.dryRun) {
    out << opening << "dry run: nothing was changed\n";
    return 0;
  }

  // The record goes first, listing what is about to be done, so that a run killed halfway
  // leaves what uninstall needs to take back whatever of it was done; it is written again at the
  // end should a backup have landed under another name than planned.
  InstallRecord planned = record;
  // The backup names here are the ones FreeBackupName predicts now; the real ones come from each
  // Replace and may differ.
  planned.madeGauges = !f.gaugesExists && !copies.empty();
  for (const Copy& c : copies) {
    InstallRecord::Module m{c.path.filename().string(), c.gauge->bytes.size(), Sha256(c.gauge->bytes), std::nullopt, "", 0};
    if (c.replaces) {
      m.kept = fs::path(files::FreeBackupName(c.path.string())).filename().string();
      m.keptHash = Sha256(c.replaces->bytes);
    }
    planned.modules.push_back(m);
  }
  if (!record.lines.empty())
    planned.panelBefore = InstallRecord::Copy{fs::path(files::FreeBackupName(cfgTarget.string())).filename().string(), Sha256(cfg.seen.bytes), 0};
  const std::string recordPath = f.record.string();
  // Earlier installs stay in the file, with this one appended as the newest.
  auto writeRecord = [&](const InstallRecord& r) {
    std::vector<InstallRecord> all = earlier;
    all.push_back(r);
    recordFile.write(RecordText(all));
  };

  // The changes, each with the way back.
  std::vector<Done> done;
  try {
    // The record's undo writes back the bytes it held before, or removes the record when there was
    // none; both go through RecordFile's version checks.
    const bool had = recordFile.seen.exists;
    const std::string before = recordFile.seen.bytes;
    writeRecord(planned);
    done.push_back({"wrote the record " + recordPath,
                    [had, before, &recordFile] {
                      if (had) {
                        recordFile.write(before);
                      } else {
                        recordFile.remove();
                      }
                    },
                    true});
    if (!f.gaugesExists && !copies.empty()) {
      files::MakeFolder(f.gauges.string());
      // The folder's undo removes it; it runs only after the copies into it have been undone,
      // because Rollback goes newest first.
      done.push_back({"made " + f.gauges.string(), [&] { files::RemoveFolder(f.gauges.string()); }});
      record.madeGauges = true;
      // Gauges did not exist at the start, so it can be locked only once it has been made.
      locks.gauges = Lock(f.gauges, out);
    }
    for (const Copy& c : copies) {
      InstallRecord::Module m{c.path.filename().string(), c.gauge->bytes.size(), Sha256(c.gauge->bytes), std::nullopt, "", 0};
      if (c.replaces) {
        // Replace keeps the old module under the first free backup name, and the undo renames that
        // backup back over the path.
        const files::Written w = files::Replace(c.path.string(), c.gauge->bytes, files::Backup::kFirstFree, *c.replaces);
        const std::string backup = *w.backup, path = c.path.string();
        done.push_back({"copied " + path + " (the old one kept as " + fs::path(backup).filename().string() + ")",
                        [backup, path] { files::RenameOver(backup, path); }});
        m.kept = fs::path(backup).filename().string();
        m.keptHash = Sha256(c.replaces->bytes);
      } else {
        files::Create(c.path.string(), c.gauge->bytes);
        const std::string path = c.path.string();
        done.push_back({"copied " + path, [path] { files::Remove(path); }});
      }
      record.modules.push_back(m);
    }
    if (!record.lines.empty()) {
      // panel.cfg is written through its path, over the version read at the start; its undo puts
      // the backup back over the file the link leads to.
      const files::Written w = files::Replace(cfgPath, doc.bytes(), files::Backup::kFirstFree, cfg.seen);
      const std::string backup = *w.backup;
      const std::string target = cfgTarget.string();
      done.push_back({"wrote " + cfgPath + " (the old one kept as " + fs::path(backup).filename().string() + ")",
                      [backup, target] { files::RenameOver(backup, target); }});
      record.panelBefore = InstallRecord::Copy{fs::path(backup).filename().string(), Sha256(cfg.seen.bytes), 0};
    }
    // The record is rewritten only when what was done differs from the plan, such as a backup that
    // landed under another name.
    if (RecordText({record}) != RecordText({planned})) writeRecord(record);
  } catch (const std::exception& e) {
    // Any failure takes back what was done and reports both the failure and how the rollback went.
    throw std::runtime_error(std::string("install failed: ") + e.what() + "; " + Rollback(done));
  }
  for (const Done& d : done) out << d.what << "\n";
  out << opening;
  out << "to arrange them on the page: gaugebench serve \"" << cfgPath << "\" --gauges \"" << f.gauges.string() << "\" --select-new\n";
  out << "to take them out again: gaugebench uninstall --sim \"" << o.sim << "\" --aircraft \"" << o.aircraft << "\"\n";
  return 0;
}

namespace {

// What became of a line or a pop-up window an install recorded.
enum class Fate { kRemoved, kGone, kLeft };

// Takes out of `doc` what install `r` added to panel.cfg, each line only while it is as written:
// its gauge lines (newest first), then its pop-up windows. `notes` gets a line for each; `lines`
// and `windows` what became of each line and each pop-up window (by number).
void TakeBack(panel::Document& doc, const InstallRecord& r, std::vector<std::string>& notes, std::vector<Fate>& lines,
              std::map<int, Fate>& windows) {
  lines.assign(r.lines.size(), Fate::kGone);
  // Goes newest line first, and the document is parsed anew each time, because removing a line
  // moves the line numbers of the lines after it.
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
          // Among the lines with the recorded window and number, an exact match is removed.
          // Failing that, a line with other text marks the recorded line as edited and left; with
          // neither, the line is already gone.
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
  // Pop-up windows are handled after the gauge lines; RemovePopup returns an empty reason when it
  // took the window out.
  for (const int n : PopupWindows(r)) {
    std::vector<InstallRecord::Line> recorded;
    for (const InstallRecord::Line& l : r.windowLines)
      if (l.window == n) recorded.push_back(l);
    const panel::Config config = doc.parse();
    if (std::none_of(config.windows.begin(), config.windows.end(), [&](const panel::WindowConfig& w) { return w.number == n; })) {
      windows[n] = Fate::kGone;
      notes.push_back("already gone: the pop-up window " + Section(n));
      continue;
    }
    const std::string why = RemovePopup(doc, n, recorded);
    windows[n] = why.empty() ? Fate::kRemoved : Fate::kLeft;
    notes.push_back(why.empty() ? "remove: the pop-up window " + Section(n) + " and its title"
                                : "left as it is: the pop-up window " + Section(n) + " (" + why + ")");
  }
}

// Whether every line of `copy` (line end and all) is in `file`, in the same order: the file is the
// copy with lines added, so the copy holds nothing the file does not.
bool HoldsNothingMore(const std::string& copy, const std::string& file) {
  const auto a = panel::cfgtext::SplitLines(copy), b = panel::cfgtext::SplitLines(file);
  size_t j = 0;
  // Each line of the copy, line end included, is sought in the file from just after the last
  // match. The copy a\nb\n is held by a\nx\nb\n but not by b\na\n.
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
  // A recorded gauge line whose exact text already sat in its window before the install was not
  // added by that install.
  for (const InstallRecord::Line& l : r.lines)
    for (const panel::WindowConfig& w : config.windows)
      if (w.number == l.window)
        for (const panel::GaugeLine& g : w.gauges)
          if (LineText(before, g.line) == l.text) refuse(l.at, "the line was already");
  for (const InstallRecord::Line& l : r.windowLines) {
    // A pop-up window number that already existed means that window was not the install's.
    if (std::any_of(config.windows.begin(), config.windows.end(), [&](const panel::WindowConfig& w) { return w.number == l.window; }))
      refuse(l.at, Section(l.window) + " was already");
    std::string key = Lower(l.text);
    key.erase(0, key.find_first_not_of(" \t"));
    const std::string title = "window" + std::string(l.window < 10 ? "0" : "") + std::to_string(l.window);
    // Only a section header or a windowNN= title line is distinctive enough to look for anywhere
    // in the file. For window 12, "window12 = Gauges" qualifies, since only spaces lie between the
    // key and the =.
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
  // LinkStatus does not follow links. A missing entry counts as absent, and any other status
  // failure stops uninstall before it changes anything.
  if (const int e = platform::LinkStatus(path.string(), st)) {
    if (e == ENOENT) return {};
    throw std::runtime_error(path.string() + ": cannot look at it (" + platform::ErrorText(e) +
                             "); nothing was changed, and the record still lists it");
  }
  // Links, folders and files over the limit are kOther, which uninstall leaves alone.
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

}  // namespace

int Uninstall(const UninstallOptions& o, std::ostream& out) {
  SimFolders f = FindFolders(o.sim, o.aircraft);
  Locks locks;
  // Uses the same folders and lock order as Install; a dry run takes no lock.
  if (!o.dryRun) {
    locks.panel = Lock(f.panel, out);
    if (f.gaugesExists) locks.gauges = Lock(f.gauges, out);
    ClearLeftovers(f);
  }
  RecordFile recordFile = ReadRecordFile(f.record);
  std::vector<InstallRecord>& records = recordFile.records;
  const std::string recordPath = f.record.string();
  if (records.empty()) throw std::runtime_error(recordPath + ": no install record here; nothing to undo, nothing was changed");
  const std::string verb = o.dryRun ? "would " : "";
  const std::string cfgPath = f.cfg.string();
  const fs::path cfgTarget = files::WriteTarget(cfgPath);
  PanelFile cfg = ReadPanelFile(cfgPath);
  panel::Document& doc = cfg.doc;
  // This is the file as read; panel.cfg is written at the end only if the take-backs changed it.
  const std::string before = doc.bytes();

  // The copies of panel.cfg each install kept: the proof of what it added, when they still hold
  // what the install kept.
  std::vector<std::optional<std::string>> copies(records.size());
  std::vector<std::string> noCopy(records.size());  // why there is none
  for (size_t r = 0; r < records.size(); ++r) {
    if (!records[r].panelBefore) continue;
    const InstallRecord::Copy& c = *records[r].panelBefore;
    // A kept copy must carry a backup name of panel.cfg's real file, so the record names no other
    // file to read or remove.
    if (!BackupNameOf(c.name, cfgTarget.filename().string(), true))
      throw std::runtime_error(recordPath + ":" + std::to_string(c.at) + ": \"" + c.name + "\" is not a name install keeps " +
                               cfgTarget.filename().string() + " under; the record is refused, nothing was changed");
    const FileNow now = ReadNow(cfgTarget.parent_path() / c.name, panel::Document::kMaxBytes);
    // A copy whose hash matches the record proves what that install found. CheckAdded then refuses
    // a record that claims lines which were already there.
    if (now.kind == FileNow::kFile && now.hash == c.hash) {
      copies[r] = now.bytes;
      CheckAdded(records[r], now.bytes, recordPath, c.name);
    } else {
      // The reason is shown only if that install's lines cannot be proven in another way below.
      noCopy[r] = c.name + (now.kind == FileNow::kNone ? " is gone" : " is not the copy the install kept (other bytes)");
    }
  }

  // panel.cfg without what the installs added, newest first. Without the copy an install kept,
  // its lines go only when taking them back gives exactly the file it found.
  std::vector<std::vector<Fate>> linesFate(records.size());
  std::vector<std::map<int, Fate>> windowsFate(records.size());
  out << cfgPath << ":\n";
  // Installs are taken back newest first, each on a trial copy that is kept only when proven.
  for (size_t r = records.size(); r-- > 0;) {
    panel::Document trial = doc;
    std::vector<std::string> notes;
    TakeBack(trial, records[r], notes, linesFate[r], windowsFate[r]);
    // Proof is a matching kept copy, a take-back that changes nothing, or a result whose hash
    // equals the recorded hash of panel.cfg before that install. With the copy deleted, two added
    // lines that can still be removed to give the exact old bytes count as proven.
    const bool proven = copies[r] || trial.bytes() == doc.bytes() || Sha256(trial.bytes()) == records[r].panelBefore->hash;
    if (proven) {
      doc = trial;
      for (const std::string& n : notes) out << "  " << (n.rfind("remove", 0) == 0 ? verb : "") << n << "\n";
      continue;
    }
    // When unproven, the trial is dropped, and whatever it would have removed counts as left, so
    // the record keeps it.
    for (Fate& fate : linesFate[r])
      if (fate == Fate::kRemoved) fate = Fate::kLeft;
    for (auto& [n, fate] : windowsFate[r])
      if (fate == Fate::kRemoved) fate = Fate::kLeft;
    out << "  left as they are: the lines of the install of " << records[r].when << ", since " << noCopy[r]
        << " and panel.cfg changed since, so nothing shows they were not yours; take them out by hand (or on the page) if they are "
           "ours, then run uninstall again\n";
  }
  auto stepLeft = [&](size_t r) {
    return std::any_of(linesFate[r].begin(), linesFate[r].end(), [](Fate x) { return x == Fate::kLeft; }) ||
           std::any_of(windowsFate[r].begin(), windowsFate[r].end(), [](const auto& w) { return w.second == Fate::kLeft; });
  };

  // The copies of panel.cfg: gone when, without what the installs added, they hold nothing the
  // file does not.
  std::vector<fs::path> copiesToRemove;
  // Only a proven copy is considered, and it is kept whenever any line or window of its install
  // stays.
  for (size_t r = 0; r < records.size(); ++r) {
    if (!copies[r]) continue;
    const std::string name = records[r].panelBefore->name;
    if (stepLeft(r)) {
      out << "  kept the backup " << name << ": it shows which of the lines left are the install's\n";
      continue;
    }
    panel::Document old = panel::Document::FromBytes(*copies[r], name);
    // Every install's additions are taken out of the copy as well, since lines of earlier installs
    // may be in it but are gone from the file. The copy goes only when what remains is all still
    // in the file.
    for (size_t k = records.size(); k-- > 0;) {
      std::vector<std::string> notes;
      std::vector<Fate> lines;
      std::map<int, Fate> windows;
      TakeBack(old, records[k], notes, lines, windows);
    }
    if (HoldsNothingMore(old.bytes(), doc.bytes())) {
      copiesToRemove.push_back(cfgTarget.parent_path() / name);
      out << "  " << verb << "remove the backup " << name << " (it holds nothing the file does not)\n";
    } else {
      out << "  kept the backup " << name << ": it holds what the file no longer does\n";
    }
  }

  // The modules, newest install first, each as the steps before it leave it.
  std::map<std::string, FileNow> state;
  // Each module file is read once, lazily; from then on this map stands for the folder as the
  // planned steps leave it. Without a Gauges folder, every name is absent.
  auto now = [&](const std::string& name) -> FileNow& {
    auto it = state.find(name);
    if (it == state.end()) it = state.emplace(name, f.gaugesExists ? ReadNow(f.gauges / name, kMaxModuleBytes * 4) : FileNow{}).first;
    return it->second;
  };
  std::optional<std::vector<PanelNames>> panels;
  std::map<std::string, std::string> gaugeNames;  // of our modules, by file name
  // Gauge names come only from modules that are still exactly as installed; a module that fails to
  // load is skipped here.
  for (const InstallRecord& r : records)
    for (const InstallRecord::Module& m : r.modules)
      if (!gaugeNames.count(m.name) && now(m.name).kind == FileNow::kFile && now(m.name).hash == m.hash) try {
          gaugeNames[m.name] = host::Module::Load((f.gauges / m.name).string())->gaugeName();
        } catch (const std::exception&) {
        }
  // The panel.cfg that names the module `name`, if any (this aircraft's as it will be).
  auto namedBy = [&](const std::string& name) -> std::optional<std::string> {
    // The Aircraft tree is scanned only on first need. This aircraft's panel.cfg is left out of
    // the scan and added instead as the document will be written.
    if (!panels) {
      const auto all = FindChild(f.sim, "Aircraft");
      panels = all ? PanelsUnder(*all, f.cfg) : std::vector<PanelNames>{};
      panels->push_back({cfgPath, GaugeNamesIn(doc.bytes())});
    }
    const std::string stem = fs::path(name).stem().string();
    const auto g = gaugeNames.find(name);
    for (const PanelNames& p : *panels)
      for (const std::string& n : p.names)
        if (Names(n, stem, g == gaugeNames.end() || g->second.empty() ? "\x01" : g->second)) return p.path;
    return std::nullopt;
  };
  struct ModuleStep {
    enum Kind { kRemove, kPutBack, kPutBackNew } kind;
    fs::path path, from;
  };
  std::vector<ModuleStep> moduleSteps;
  std::vector<std::vector<bool>> modulesLeft(records.size());
  out << "gauges folder " << f.gauges.string() << ":\n";
  // Goes newest install first, each install deciding on the folder as the later installs' steps
  // leave it.
  for (size_t r = records.size(); r-- > 0;) {
    modulesLeft[r].assign(records[r].modules.size(), false);
    for (size_t i = 0; i < records[r].modules.size(); ++i) {
      const InstallRecord::Module& m = records[r].modules[i];
      const fs::path path = f.gauges / m.name;
      FileNow& file = now(m.name);
      FileNow* kept = m.kept ? &now(*m.kept) : nullptr;
      // The kept old module counts only while its bytes match the hash recorded for it.
      const bool keptIsOld = kept && kept->kind == FileNow::kFile && kept->hash == m.keptHash;
      const std::string said = "  " + m.name + ": ";
      // Putting back moves the kept file's state onto the module's name and marks the kept name as
      // empty in the plan.
      auto putBack = [&](ModuleStep::Kind kind) {
        moduleSteps.push_back({kind, path, f.gauges / *m.kept});
        file = *kept;
        *kept = FileNow{};
      };
      // A link, folder or oversized file at the module's name is left alone, and so it stays in
      // the record.
      if (file.kind == FileNow::kOther) {
        out << said << "not a file the install copied (a link, a folder, or too large); left as it is\n";
        modulesLeft[r][i] = true;
      } else if (file.kind == FileNow::kNone) {
        // When the module is gone, the old one is put back under its now-free name (kPutBackNew,
        // done with RenameNew); otherwise there is nothing to do.
        if (keptIsOld) {
          out << said << "gone; " << verb << "put back the old one from " << *m.kept << "\n";
          putBack(ModuleStep::kPutBackNew);
        } else {
          out << said << "already gone\n";
        }
      } else if (file.hash == m.hash) {
        // The installed module is still there unchanged. The old one is put back over it when that
        // is intact; nothing is done when the kept file changed; the module is kept while any
        // panel names it; otherwise it is removed.
        if (keptIsOld) {
          out << said << verb << "put back the old one from " << *m.kept << "\n";
          putBack(ModuleStep::kPutBack);
        } else if (kept && kept->kind != FileNow::kNone) {
          out << said << *m.kept << " is not the old " << m.name << " the install kept (changed since), so it cannot be put back; "
              << "both are left as they are\n";
          modulesLeft[r][i] = true;
        } else if (const auto by = namedBy(m.name)) {
          out << said << "kept, " << *by << " still lists it" << (kept ? " (the old one it replaced cannot be put back: " + *m.kept + " was deleted)" : "")
              << "\n";
          modulesLeft[r][i] = true;
        } else {
          out << said << verb << "remove" << (kept ? " (the old one it replaced cannot be put back: " + *m.kept + " was deleted)" : "") << "\n";
          moduleSteps.push_back({ModuleStep::kRemove, path, {}});
          file = FileNow{};
        }
      } else if (m.kept && file.hash == m.keptHash) {
        // An install stopped before its module took the old one's place, or put back already.
        if (keptIsOld) {
          // The old module still sits at the name, so the spare copy is the file removed.
          out << said << "never replaced; " << verb << "remove its spare copy " << *m.kept << "\n";
          moduleSteps.push_back({ModuleStep::kRemove, f.gauges / *m.kept, {}});
          *kept = FileNow{};
        } else {
          out << said << "the old one is back already\n";
        }
      } else {
        out << said << "changed since the install; left as it is\n";
        modulesLeft[r][i] = true;
      }
    }
  }

  if (o.dryRun) {
    out << "dry run: nothing was changed\n";
    return 0;
  }
  std::vector<std::string> doneSteps;
  try {
    if (doc.bytes() != before) {
      // Only lines this bench added go: the file holds every byte the user wrote, no backup needed.
      files::Replace(cfgPath, doc.bytes(), files::Backup::kNone, cfg.seen);
      doneSteps.push_back("wrote " + cfgPath);
    }
    // Changes run in plan order: panel.cfg, then its copies, then each module step in the order it
    // was planned, newest install first.
    for (const fs::path& b : copiesToRemove) {
      files::Remove(b.string());
      doneSteps.push_back("removed " + b.string());
    }
    for (const ModuleStep& s : moduleSteps) {
      if (s.kind == ModuleStep::kRemove) {
        files::Remove(s.path.string());
        doneSteps.push_back("removed " + s.path.string());
      } else {
        // Putting back over an existing module renames over it; putting back into an empty name
        // uses RenameNew.
        if (s.kind == ModuleStep::kPutBack) {
          files::RenameOver(s.from.string(), s.path.string());
        } else {
          files::RenameNew(s.from.string(), s.path.string());
        }
        doneSteps.push_back("put back " + s.path.string());
      }
    }
    bool emptyGauges = false;
    // The Gauges folder is removed only if some install made it and it is now empty; an error
    // while checking counts as not empty.
    for (const InstallRecord& r : records)
      if (r.madeGauges) {
        std::error_code ec;
        emptyGauges = fs::is_empty(f.gauges, ec) && !ec;
      }
    if (emptyGauges) {
      files::RemoveFolder(f.gauges.string());
      doneSteps.push_back("removed the folder " + f.gauges.string());
    }
    // What is left stays in the record, with the copy of panel.cfg that shows what its lines are.
    std::vector<InstallRecord> remaining;
    // Each record keeps only the lines, windows and modules that were left, plus its copy of
    // panel.cfg while lines or windows stay. A record with nothing left is dropped.
    for (size_t r = 0; r < records.size(); ++r) {
      InstallRecord keep;
      keep.when = records[r].when;
      for (size_t i = 0; i < records[r].lines.size(); ++i)
        if (linesFate[r][i] == Fate::kLeft) keep.lines.push_back(records[r].lines[i]);
      for (const InstallRecord::Line& l : records[r].windowLines)
        if (windowsFate[r][l.window] == Fate::kLeft) keep.windowLines.push_back(l);
      for (size_t i = 0; i < records[r].modules.size(); ++i)
        if (modulesLeft[r][i]) keep.modules.push_back(records[r].modules[i]);
      if (stepLeft(r)) keep.panelBefore = records[r].panelBefore;
      if (!keep.lines.empty() || !keep.windowLines.empty() || !keep.modules.empty()) remaining.push_back(keep);
    }
    // With no record left, the file is removed. When nothing was done, the record stays as it is;
    // otherwise it is written over the version read at the start.
    if (remaining.empty()) {
      recordFile.remove();
      doneSteps.push_back("removed the record " + recordPath);
    } else if (doneSteps.empty()) {
      doneSteps.push_back("nothing to take back now; the record lists what is left");
    } else {
      recordFile.write(RecordText(remaining));
      doneSteps.push_back("kept in the record " + recordPath + " what was left");
    }
  } catch (const std::exception& e) {
    // A failure lists the steps already done; those steps are not undone.
    throw std::runtime_error(std::string("uninstall stopped: ") + e.what() + "; done before it: " +
                             (doneSteps.empty() ? std::string("nothing") : Join(doneSteps)) +
                             "; the rest is as it was and the record still lists it");
  }
  for (const std::string& d : doneSteps) out << d << "\n";
  return 0;
}

}  // namespace install

namespace install {
namespace {

// The gauge a gauge line names: its text from `=` to the first comma, trimmed, in lower case.
std::string NamedGauge(const std::string& text) {
  // "gauge03= Mod!Needle , 10,20" gives mod!needle; a line with no = or an empty name gives the
  // empty string.
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return {};
  const size_t comma = text.find(',', eq + 1);
  std::string name = text.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
  const size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  return Lower(name);
}

}  // namespace

std::vector<AddedGauge> LastInstalled(const std::string& cfgPath) {
  // The record is sought beside the given panel.cfg, and a missing or unreadable record becomes
  // one message.
  const fs::path record = fs::path(cfgPath).parent_path() / kRecordName;
  const std::string recordPath = record.string();
  std::string text;
  try {
    if (!files::Exists(recordPath)) throw std::runtime_error("no such file");
    text = files::ReadAll(recordPath, kMaxRecordBytes, false);
  } catch (const std::exception& e) {
    throw std::runtime_error(recordPath + ": no install record to take the new gauges from (" + e.what() +
                             "); run gaugebench install for this aircraft first");
  }
  const std::vector<InstallRecord> records = ParseRecords(text, recordPath);
  if (records.empty()) throw std::runtime_error(recordPath + ": the install record lists no install");
  // panel.cfg is read fresh here, without the locks that Install and Uninstall take.
  const panel::Document doc = panel::Document::Read(cfgPath);
  const panel::Config config = doc.parse();
  std::vector<AddedGauge> found;
  // Only the newest install counts. A line is still there when its window holds a gauge line of
  // the same number naming the same gauge, whatever else on that line changed. Each window and
  // number is returned once.
  for (const InstallRecord::Line& l : records.back().lines) {
    const std::string wanted = NamedGauge(l.text);
    bool present = false;
    for (const panel::WindowConfig& w : config.windows)
      if (w.number == l.window)
        for (const panel::GaugeLine& g : w.gauges)
          if (g.number == l.number && !wanted.empty() && NamedGauge(LineText(doc.bytes(), g.line)) == wanted) present = true;
    const bool listed = std::any_of(found.begin(), found.end(), [&](const AddedGauge& a) { return a.window == l.window && a.number == l.number; });
    if (present && !listed) found.push_back({l.window, l.number});
  }
  // An install none of whose lines remain is an error, not an empty list.
  if (found.empty())
    throw std::runtime_error(recordPath + ": the last install (" + records.back().when + ") added no gauge line that " + cfgPath +
                             " still holds");
  return found;
}

}  // namespace install
