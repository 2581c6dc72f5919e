#include "edit.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "catalogue.h"
#include "files/user_file.h"
#include "json.h"
#include "panel/config.h"
#include "panel/document.h"
#include "panel/panel.h"
#include "session.h"
#include "text/text.h"

namespace serve {
namespace {

// Folders under the gauges folder the kernel is asked to watch, and how long a burst of change
// notices must be quiet before the change is taken.
constexpr size_t kMaxWatchedFolders = 64;
constexpr std::chrono::milliseconds kSettle{15};


namespace fs = std::filesystem;

constexpr size_t kMaxWatched = 4000;  // files looked at per look, bitmaps and modules together
constexpr size_t kMaxAddedGauges = 200;  // a window the page adds to holds at most this many (each is a machine)

using text::Lower;

// File text (code page bytes) as the page shows it.
std::string Shown(const std::string& bytes) { return JsonString(panel::CodePageToUtf8(bytes)); }

// Runs a document edit, turning its refusal into the editor's.
template <class F>
void Refusing(F edit) {
  try {
    edit();
  } catch (const std::invalid_argument& e) {
    throw EditRefused(e.what());
  }
}

// Numbers written "A" or "A,B,..." (blanks around them taken), each from min to max; refused
// with `what` named when the text is not that many of them.
std::vector<int> Numbers(const std::string& value, size_t fewest, size_t most, int min, int max, const std::string& what) {
  std::vector<int> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    std::string field = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t a = field.find_first_not_of(" \t"), b = field.find_last_not_of(" \t");
    field = a == std::string::npos ? "" : field.substr(a, b - a + 1);
    const text::WholeNumber n = text::ParseWhole(field, min, max);
    if (!n.value || out.size() == most) break;
    out.push_back(static_cast<int>(*n.value));
    if (comma == std::string::npos) {
      if (out.size() >= fewest) return out;
      break;
    }
    start = comma + 1;
  }
  throw EditRefused(what + " wants " + (fewest == most ? std::to_string(fewest) : std::to_string(fewest) + " or " + std::to_string(most)) +
                    " whole number" + (most > 1 ? "s" : "") + " from " + std::to_string(min) + " to " + std::to_string(max) +
                    ", got " + text::Quoted(value));
}

std::string Optional(const std::optional<int>& v) { return v ? std::to_string(*v) : "null"; }

// "#rrggbb", as the page's colour field takes it.
std::string HexColour(const render::Rgba& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

std::string GaugeKey(int number) { return std::string("gauge") + (number < 10 ? "0" : "") + std::to_string(number); }

// Everything about a window but its gauges, for telling a box edit from any other.
bool SameWindow(const panel::WindowConfig& a, const panel::WindowConfig& b) {
  return a.number == b.number && a.title == b.title && a.ident == b.ident && a.file == b.file && a.sizeMmW == b.sizeMmW &&
         a.sizeMmH == b.sizeMmH && a.sizeRatio == b.sizeRatio && a.positionCode == b.positionCode &&
         a.visible == b.visible && a.gauges.size() == b.gauges.size();
}

bool SameGaugeButBox(const panel::GaugeLine& a, const panel::GaugeLine& b) {
  return a.number == b.number && a.name == b.name && a.parameter == b.parameter && a.line == b.line && a.error == b.error;
}

// Changes the boxes of `p` from what `before` says to what `after` says, when the two differ in
// gauge boxes only and every new size can be worked out here. False when the panel must be built
// anew instead (then `p` is unchanged).
bool PatchBoxes(panel::Panel& p, const panel::Config& before, const panel::Config& after) {
  if (before.windows.size() != after.windows.size() || p.windows().size() != after.windows.size()) return false;
  struct Change {
    panel::Placement* placement;
    int x, y, w, h;
  };
  std::vector<Change> changes;
  for (size_t i = 0; i < after.windows.size(); ++i) {
    const panel::WindowConfig &a = before.windows[i], &b = after.windows[i];
    panel::Window& window = p.windows()[i];
    if (!SameWindow(a, b) || window.number != b.number) return false;
    for (size_t k = 0; k < b.gauges.size(); ++k) {
      const panel::GaugeLine &ga = a.gauges[k], &gb = b.gauges[k];
      if (!SameGaugeButBox(ga, gb)) return false;
      if (ga.x == gb.x && ga.y == gb.y && ga.w == gb.w && ga.h == gb.h) continue;
      auto at = std::find_if(window.gauges.begin(), window.gauges.end(),
                             [&](const panel::Placement& pl) { return pl.line == gb.line; });
      if (at == window.gauges.end()) return false;
      Change c{&*at, gb.x, gb.y, at->w, at->h};
      if (gb.w) {
        // As the loader sizes a gauge whose line gives the width.
        c.w = *gb.w;
        if (gb.h) {
          c.h = *gb.h;
        } else if (at->module && at->module->frame().width > 0) {
          c.h = std::max(1, static_cast<int>(std::lround(static_cast<double>(c.w) * at->module->frame().height /
                                                         at->module->frame().width)));
        } else {
          c.h = c.w;
        }
      } else if (ga.w || ga.h != gb.h) {
        return false;  // the size goes back to the module's own: the loader works that out
      }
      changes.push_back(c);
    }
  }
  for (const Change& c : changes) {
    c.placement->x = c.x, c.placement->y = c.y, c.placement->w = c.w, c.placement->h = c.h;
  }
  return true;
}

// The warnings of `next` that `current` does not have, compared without line numbers (a line
// added above a gauge moves its warning, it is still the same one). A gauge outside its window is
// never among them: the file loads as it says, and the warning stays in the panel's list.
std::vector<std::string> NewWarnings(const std::vector<panel::Warning>& current, const std::vector<panel::Warning>& next) {
  std::multiset<std::pair<std::string, std::string>> have;
  for (const panel::Warning& w : current) have.emplace(w.file, w.message);
  std::vector<std::string> out;
  for (const panel::Warning& w : next) {
    if (w.kind == panel::WarningKind::kGaugeOutside) continue;  // advice: the panel loads as the file says
    const auto it = have.find({w.file, w.message});
    if (it != have.end()) {
      have.erase(it);
    } else {
      out.push_back(w.text());
    }
  }
  return out;
}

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

// The lines of `after` that differ from `before`, as "-N: text" (line N of before, gone) and
// "+N: text" (line N of after, new). Common lines at both ends are passed over; the lines between
// are matched by longest common subsequence when that is cheap, else shown as all replaced.
std::string LineDiff(const std::string& before, const std::string& after) {
  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(std::move(l));
    }
    return lines;
  };
  const std::vector<std::string> a = split(before), b = split(after);
  size_t head = 0, tail = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  std::ostringstream out;
  auto gone = [&](size_t i) { out << "-" << i + 1 << ": " << a[i] << "\n"; };
  auto added = [&](size_t k) { out << "+" << k + 1 << ": " << b[k] << "\n"; };
  if (n * m > 4'000'000) {
    for (size_t i = 0; i < n; ++i) gone(head + i);
    for (size_t k = 0; k < m; ++k) added(head + k);
    return out.str();
  }
  // common[i][k]: the longest common run of a[head+i..] and b[head+k..].
  std::vector<uint32_t> common((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t k) -> uint32_t& { return common[i * (m + 1) + k]; };
  for (size_t i = n; i-- > 0;)
    for (size_t k = m; k-- > 0;)
      at(i, k) = a[head + i] == b[head + k] ? at(i + 1, k + 1) + 1 : std::max(at(i + 1, k), at(i, k + 1));
  size_t i = 0, k = 0;
  while (i < n || k < m) {
    if (i < n && k < m && a[head + i] == b[head + k]) {
      ++i, ++k;
    } else if (i < n && (k == m || at(i + 1, k) >= at(i, k + 1))) {
      gone(head + i++);
    } else {
      added(head + k++);
    }
  }
  return out.str();
}

}  // namespace

// The files whose change means a reload: panel.cfg, the bitmaps beside it, the modules.
struct Editor::Files {
  std::map<std::string, std::pair<int64_t, uintmax_t>> stamps;  // path -> modification time, size
  std::pair<int64_t, uintmax_t> cfg{-1, 0};

  static std::pair<int64_t, uintmax_t> Stamp(const fs::path& path) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return {-1, 0};
    const uintmax_t size = fs::file_size(path, ec);
    return {static_cast<int64_t>(time.time_since_epoch().count()), ec ? 0 : size};
  }

  void add(const fs::path& folder, const char* extension) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && stamps.size() < kMaxWatched; it.increment(ec)) {
      if (it.depth() >= 2) it.disable_recursion_pending();
      if (!it->is_regular_file(ec) || Lower(it->path().extension().string()) != extension) continue;
      stamps[it->path().string()] = Stamp(it->path());
    }
  }

  static Files Look(const std::string& cfgPath, const std::string& gaugesDir) {
    Files f;
    f.cfg = Stamp(cfgPath);
    const fs::path folder = fs::path(cfgPath).parent_path();
    f.add(folder.empty() ? fs::path(".") : folder, ".bmp");
    f.add(gaugesDir, ".gau");
    return f;
  }

  bool operator==(const Files& o) const { return cfg == o.cfg && stamps == o.stamps; }
};

// What the editor keeps; only the panel thread touches it.
struct Editor::Work {
  std::optional<panel::Document> doc;  // what the page edits
  std::string base;                    // panel.cfg on disk as `doc` started from it
  std::string opened;                  // panel.cfg as read at the start or last taken from disk
  std::optional<std::string> backup;   // where `opened` was kept at the first save since
  std::vector<std::string> undo, redo;
  uint64_t lastDrag = 0;
  bool conflict = false, needsOverwrite = false;
  std::vector<std::string> problems;
  std::string notice;
  std::vector<std::pair<int, int>> selectNew;

  bool dirty() const { return doc->bytes() != base; }
};

Editor::Editor(Session& session, std::string cfgPath, std::string gaugesDir, EditSettings settings)
    : session_(session),
      cfgPath_(std::move(cfgPath)),
      gaugesDir_(std::move(gaugesDir)),
      settings_(settings),
      work_(std::make_unique<Work>()) {
  seen_ = std::make_unique<Files>(Files::Look(cfgPath_, gaugesDir_));
  ClearTemporaries(cfgPath_);
  panel::Document doc = panel::Document::Read(cfgPath_);
  session_.withPanel([&](panel::Panel&) {
    work_->base = work_->opened = doc.bytes();
    work_->doc = std::move(doc);
  });
  // The kernel tells of changes in the folders as they happen; the periodic look stays for what
  // it does not cover (deeper folders, file systems without notification).
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (notify_ >= 0) {
    constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;
    const fs::path folder = fs::path(cfgPath_).parent_path();
    inotify_add_watch(notify_, folder.empty() ? "." : folder.c_str(), kEvents);
    std::error_code ec;
    if (!gaugesDir_.empty() && fs::is_directory(gaugesDir_, ec)) {
      inotify_add_watch(notify_, gaugesDir_.c_str(), kEvents);
      size_t folders = 0;
      for (fs::directory_iterator it(gaugesDir_, ec), end; !ec && it != end && folders < kMaxWatchedFolders; it.increment(ec))
        if (it->is_directory(ec) && inotify_add_watch(notify_, it->path().c_str(), kEvents) >= 0) ++folders;
    }
  }
  watcher_ = std::thread([this] { watch(); });
}

Editor::~Editor() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopChanged_.notify_all();
  if (wake_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }
  if (watcher_.joinable()) watcher_.join();
  if (notify_ >= 0) ::close(notify_);
  if (wake_ >= 0) ::close(wake_);
}

// Waits up to `timeout` for the kernel to tell of a change in the watched folders; true when it
// did (the events read and dropped: what changed is found by looking).
bool Editor::waitForChange(std::chrono::milliseconds timeout) {
  if (notify_ < 0 || wake_ < 0) {
    std::unique_lock lock(stopMutex_);
    stopChanged_.wait_for(lock, timeout, [this] { return stopping_; });
    return false;
  }
  pollfd fds[2] = {{notify_, POLLIN, 0}, {wake_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0 || !(fds[0].revents & POLLIN)) return false;
  alignas(inotify_event) char buffer[4096];
  while (::read(notify_, buffer, sizeof buffer) > 0) {
  }
  return true;
}

// The edit state as JSON (see edit.h); on the panel thread.
std::string Editor::describe() const {
  const Work& w = *work_;
  const panel::Config config = w.doc->parse();
  bool diskChanged = false;
  try {
    diskChanged = panel::Document::Read(cfgPath_).bytes() != w.base;
  } catch (const std::exception&) {
    diskChanged = true;  // gone or unreadable: saving puts it back
  }
  std::ostringstream j;
  j << "{\"file\":" << JsonString(cfgPath_) << ",\"dirty\":" << (w.dirty() ? "true" : "false")
    << ",\"undo\":" << w.undo.size() << ",\"redo\":" << w.redo.size() << ",\"conflict\":" << (w.conflict ? "true" : "false")
    << ",\"diskChanged\":" << (diskChanged ? "true" : "false")
    << ",\"needsOverwrite\":" << (w.needsOverwrite ? "true" : "false");
  const panel::GaugeLineLimits& l = panel::kGaugeLineLimits;
  j << ",\"limits\":{\"minCoordinate\":" << l.minCoordinate << ",\"maxCoordinate\":" << l.maxCoordinate
    << ",\"minSize\":" << l.minSize << ",\"maxSize\":" << l.maxSize << "},\"problems\":[";
  for (size_t i = 0; i < w.problems.size(); ++i) j << (i ? "," : "") << JsonString(w.problems[i]);
  j << "],\"notice\":" << JsonString(w.notice) << ",\"windows\":[";
  for (size_t i = 0; i < config.windows.size(); ++i) {
    const panel::WindowConfig& wc = config.windows[i];
    j << (i ? "," : "") << "{\"number\":" << wc.number << ",\"headerLine\":" << wc.line << ",\"title\":" << Shown(wc.title)
      << ",\"ident\":" << Shown(wc.ident) << ",\"file\":" << Shown(wc.file) << ",\"backgroundColor\":"
      << (wc.backgroundColor ? JsonString(HexColour(*wc.backgroundColor)) : "null") << ",\"sizeMm\":"
      << (wc.sizeMmW ? JsonString(std::to_string(*wc.sizeMmW) + (wc.sizeMmH ? "," + std::to_string(*wc.sizeMmH) : "")) : "null")
      << ",\"position\":" << wc.positionCode << ",\"visible\":" << (wc.visible ? "true" : "false") << ",\"gauges\":[";
    for (size_t k = 0; k < wc.gauges.size(); ++k) {
      const panel::GaugeLine& g = wc.gauges[k];
      j << (k ? "," : "") << "{\"line\":" << g.line << ",\"number\":" << g.number << ",\"key\":" << JsonString(GaugeKey(g.number))
        << ",\"name\":" << Shown(g.name) << ",\"x\":" << g.x << ",\"y\":" << g.y << ",\"w\":" << Optional(g.w)
        << ",\"h\":" << Optional(g.h) << ",\"parameter\":" << Shown(g.parameter) << "}";
    }
    j << "]}";
  }
  j << "],\"selectNew\":[";
  bool first = true;
  for (const auto& [window, gauge] : w.selectNew)
    for (const panel::WindowConfig& wc : config.windows)
      if (wc.number == window && std::any_of(wc.gauges.begin(), wc.gauges.end(), [&](const panel::GaugeLine& g) { return g.number == gauge; })) {
        j << (first ? "" : ",") << "{\"window\":" << window << ",\"gauge\":" << gauge << "}";
        first = false;
        break;
      }
  j << "]}";
  return j.str();
}

std::string Editor::state() {
  return session_.withPanel([this](panel::Panel&) { return describe(); });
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

// Two gauge lines alike but for where they stand in the file.
bool SameGaugeLine(const panel::GaugeLine& a, const panel::GaugeLine& b) {
  return a.number == b.number && a.name == b.name && a.parameter == b.parameter && a.error == b.error && a.x == b.x &&
         a.y == b.y && a.w == b.w && a.h == b.h;
}

// Adds or takes out the one gauge line `after` has more or fewer than `before`, loading or
// dropping that gauge alone, when that is all that changed. False when the panel must be built
// anew instead (then `p` is unchanged).
bool PatchOneGauge(panel::Panel& p, const panel::Config& before, const panel::Config& after) {
  if (before.windows.size() != after.windows.size() || p.windows().size() != after.windows.size()) return false;
  std::optional<size_t> changed;  // the window whose gauge count differs
  for (size_t i = 0; i < after.windows.size(); ++i) {
    panel::WindowConfig a = before.windows[i], b = after.windows[i];
    if (a.gauges.size() == b.gauges.size()) {
      if (!SameWindow(a, b)) return false;
      for (size_t k = 0; k < a.gauges.size(); ++k)
        if (!SameGaugeLine(a.gauges[k], b.gauges[k])) return false;
      continue;
    }
    const size_t more = std::max(a.gauges.size(), b.gauges.size()), fewer = std::min(a.gauges.size(), b.gauges.size());
    if (changed || more != fewer + 1 || p.windows()[i].gauges.size() != a.gauges.size()) return false;
    b.gauges = a.gauges;  // the rest of the window alike
    if (!SameWindow(a, b)) return false;
    changed = i;
  }
  if (!changed) return false;
  const panel::WindowConfig &a = before.windows[*changed], &b = after.windows[*changed];
  const bool adding = b.gauges.size() > a.gauges.size();
  const auto& longer = adding ? b.gauges : a.gauges;
  const auto& shorter = adding ? a.gauges : b.gauges;
  size_t at = 0;
  while (at < shorter.size() && SameGaugeLine(shorter[at], longer[at])) ++at;
  for (size_t k = at; k < shorter.size(); ++k)
    if (!SameGaugeLine(shorter[k], longer[k + 1])) return false;
  // The document gained or lost exactly that line: every later line moved by one.
  const int line = longer[at].line;
  const auto moved = [&](int old) { return adding ? (old >= line ? old + 1 : old) : (old > line ? old - 1 : old); };
  for (size_t i = 0; i < after.windows.size(); ++i) {
    const auto &ga = before.windows[i].gauges, &gb = after.windows[i].gauges;
    if (moved(before.windows[i].line) != after.windows[i].line) return false;
    for (size_t k = 0, j = 0; k < ga.size(); ++k) {
      if (i == *changed && !adding && k == at) continue;
      if (i == *changed && adding && j == at) ++j;
      if (j >= gb.size() || moved(ga[k].line) != gb[j++].line) return false;
    }
  }
  const int window = static_cast<int>(*changed);
  if (adding) {
    p.shiftLines(line, 1);
    p.insertGauge(window, at, longer[at]);
  } else {
    p.removeGauge(window, at);
    p.shiftLines(line + 1, -1);
  }
  return true;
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
        return describe();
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
          if (wc.number == window && wc.gauges.size() >= kMaxAddedGauges)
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

std::string Editor::setGaugeLine(int window, int gauge, const std::string& name, const std::string& parameter) {
  return edit(
      [&](panel::Document& d) {
        Refusing([&] {
          const panel::GaugeLine now = d.gauge(window, gauge);
          const std::string newName = panel::Utf8ToCodePage(name), newParameter = panel::Utf8ToCodePage(parameter);
          if (newName != now.name) d.setGaugeName(window, gauge, newName);
          if (newParameter != now.parameter) d.setParameter(window, gauge, newParameter);
        });
      },
      0);
}

std::string Editor::moveGauge(int window, int gauge, int target, bool after) {
  return edit([&](panel::Document& d) { Refusing([&] { d.moveGauge(window, gauge, target, after); }); }, 0);
}

std::string Editor::renumber(int window) {
  return edit([&](panel::Document& d) { Refusing([&] { d.renumber(window); }); }, 0);
}

std::string Editor::setWindowKey(int window, const std::string& key, const std::string& value) {
  return edit(
      [&](panel::Document& d) {
        Refusing([&] {
          const std::string bytes = panel::Utf8ToCodePage(value);
          if (key == "title") return d.setTitle(window, bytes);
          if (key == "visible") return d.setVisible(window, Numbers(value, 1, 1, 0, 1, "visible")[0] == 1);
          if (key != "ident" && key != "file" && key != "size_mm" && key != "position" && key != "background_color")
            throw EditRefused("no window key " + text::Quoted(key));
          if (value.empty()) return d.removeWindowKey(window, key);
          if (key == "ident") return d.setIdent(window, bytes);
          if (key == "file") return d.setFile(window, bytes);
          if (key == "position") return d.setPosition(window, Numbers(value, 1, 1, 0, 1000, "position")[0]);
          if (key == "size_mm") {
            const std::vector<int> wh = Numbers(value, 1, 2, panel::kGaugeLineLimits.minSize, panel::kGaugeLineLimits.maxSize, "size_mm");
            return d.setSizeMm(window, wh[0], wh.size() > 1 ? std::optional<int>(wh[1]) : std::nullopt);
          }
          const std::vector<int> rgb = Numbers(value, 3, 3, 0, 255, "background_color");
          d.setBackgroundColor(window, render::Rgba{static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[2]), 255});
        });
      },
      0);
}

std::string Editor::addWindow() {
  return edit(
      [&](panel::Document& d) {
        if (d.parse().windows.size() >= panel::kMaxWindows) throw EditRefused("the panel has as many windows as the reader takes");
        panel::Document::NewWindow w;
        w.title = "New window";
        w.sizeMmW = 320, w.sizeMmH = 240;
        w.backgroundColor = render::Rgba{32, 36, 42, 255};
        w.visible = true;
        Refusing([&] { d.addWindow(w); });
      },
      0);
}

std::string Editor::removeWindow(int window) {
  return edit([&](panel::Document& d) { Refusing([&] { d.removeWindow(window); }); }, 0);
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
        return describe();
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
      return describe();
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
      return describe();
    }
    w.base = w.doc->bytes();
    w.conflict = w.needsOverwrite = false;
    session_.layoutChanged();  // every page's edit state follows: nothing is unsaved any more
    return describe();
  }, true);
}

std::string Editor::changes() {
  return session_.withPanel([&](panel::Panel&) {
    const Work& w = *work_;
    return "{\"file\":" + JsonString(cfgPath_) + ",\"backup\":" + (w.backup ? JsonString(*w.backup) : std::string("null")) +
           ",\"diff\":" + JsonString(LineDiff(w.opened, w.doc->bytes())) + "}";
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
        w.needsOverwrite = false;  // the choice answers a save asked for meanwhile too
        if (!takeDisk) {
          // The page's edits stay; the file they replace when saved is the one now on disk.
          w.base = disk.bytes();
          w.notice = "kept the page's edits; saving replaces " + cfgPath_;
          return describe();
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
        return describe();
      },
      true);
}

std::string Editor::catalogue() const {
  std::ostringstream j;
  j << "[";
  bool first = true;
  for (const CatalogueEntry& e : ListGauges(gaugesDir_)) {
    j << (first ? "" : ",") << "{\"file\":" << JsonString(e.file) << ",\"gauge\":" << JsonString(e.gaugeName)
      << ",\"line\":" << JsonString(e.gaugeName.empty() ? "" : e.lineName()) << ",\"problem\":" << JsonString(e.problem) << "}";
    first = false;
  }
  j << "]";
  return j.str();
}

std::string Editor::bitmaps() const {
  const fs::path folder = fs::path(cfgPath_).parent_path().empty() ? fs::path(".") : fs::path(cfgPath_).parent_path();
  std::vector<std::string> names;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (size_t looked = 0; !ec && it != end && names.size() < kMaxBitmaps && looked < kMaxWatched; it.increment(ec), ++looked) {
    if (it.depth() >= 1) it.disable_recursion_pending();
    if (!it->is_regular_file(ec) || Lower(it->path().extension().string()) != ".bmp") continue;
    std::string name = it->path().lexically_relative(folder).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::ostringstream j;
  j << "[";
  for (size_t i = 0; i < names.size(); ++i) j << (i ? "," : "") << JsonString(names[i]);
  j << "]";
  return j.str();
}

// ---- Reloading ----------------------------------------------------------------------------

void Editor::reload(panel::Panel& p, bool cfgChanged, bool othersChanged) {
  Work& w = *work_;
  std::optional<panel::Document> disk;
  if (cfgChanged) {
    try {
      disk = panel::Document::Read(cfgPath_);
    } catch (const std::exception& e) {
      w.problems = {e.what()};
      w.notice = "not reloaded: the panel shown is the last one that loaded";
      session_.layoutChanged();
      return;
    }
    if (disk->bytes() == w.base) {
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
    w.backup.reset();
    w.undo.clear();
    w.redo.clear();
    w.lastDrag = 0;
    w.notice = "reloaded " + cfgPath_ + " (changed on disk)";
  };
  // Gauges moved or resized on disk: the boxes change in place, the gauges as they are.
  if (disk && !othersChanged && PatchBoxes(p, w.doc->parse(), disk->parse())) {
    takeDisk();
    session_.layoutChanged();
    return;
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
    w.problems = std::move(fresh);
    w.notice = "not reloaded: the panel shown is the last one that loaded without these warnings";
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

void Editor::checkFiles() {
  std::lock_guard lock(watchMutex_);
  Files now = Files::Look(cfgPath_, gaugesDir_);
  if (now == *seen_) return;
  const bool cfgChanged = now.cfg != seen_->cfg;
  const bool othersChanged = now.stamps != seen_->stamps;
  *seen_ = std::move(now);
  session_.withPanel([&](panel::Panel& p) { reload(p, cfgChanged, othersChanged); }, true);
}

void Editor::watch() {
  std::optional<Files> settling;  // a change seen once, taken when it holds still
  const auto stopping = [this] {
    std::lock_guard lock(stopMutex_);
    return stopping_;
  };
  for (;;) {
    const bool told = waitForChange(settings_.watchEvery);
    if (stopping()) return;
    if (told) {
      // A file written in several steps tells of each: take the change once they stop.
      while (waitForChange(kSettle)) {
        if (stopping()) return;
      }
      if (stopping()) return;
      settling.reset();
      try {
        checkFiles();
      } catch (const std::exception&) {
        if (session_.stopped()) return;
      }
      continue;
    }
    try {
      Files now = Files::Look(cfgPath_, gaugesDir_);
      bool take = false;
      {
        std::lock_guard lock(watchMutex_);
        if (now == *seen_) {
          settling.reset();
        } else if (settling && *settling == now) {
          take = true;
        } else {
          settling = std::move(now);
        }
      }
      if (take) {
        settling.reset();
        checkFiles();
      }
    } catch (const std::exception&) {
      if (session_.stopped()) return;  // the panel thread is gone; nothing left to reload
    }
  }
}

}  // namespace serve
