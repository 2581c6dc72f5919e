// Loading a panel: the configuration read, each window's background, each gauge found among
// the modules of the gauges folder, loaded, started and sized on its window.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <utility>
#include <stdexcept>

#include "panel_cfg/config.h"
#include "panel_cfg/cfg_keys.h"
#include "panel_cfg/document.h"
#include "files/any_case.h"
#include "host/gauge_name.h"
#include "panel/background_file.h"
#include "panel/panel.h"
#include "pe/pe.h"
#include "text/text.h"

namespace panel {
namespace {


namespace fs = std::filesystem;

// Colour of the plain picture drawn in place of a background whose file was not found or failed to
// load; a configured background_color is used only when there is no such problem.
constexpr render::Rgba kPlaceholderBackground{44, 46, 50, 255};
// Size of a plain background when the window gives none of size_mm=, pixel_size= or file=, or when
// the file failed and no size was given.
constexpr int kDefaultWindowW = 640, kDefaultWindowH = 480;
constexpr int kMaxPlainSide = 4096;  // a plain background stands in for a missing one up to this
constexpr int kPlaceholderMm = 40;  // side of a failed gauge's box when its size is unknown

using text::Lower;
using text::Quoted;

// Case-insensitive equality through Lower, so "RPM_Gauge" and "rpm_gauge" match; used for stems,
// gauge names and module!gauge checks alike.
bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// A file named as a panel builder on Windows names it (see files::FindPathInAnyCase), when it is
// a regular file. Returns the path on disk, or nullopt.
std::optional<fs::path> FindFile(const fs::path& folder, const std::string& name) {
  const auto found = files::FindPathInAnyCase(folder.string(), name);
  std::error_code ec;
  // The error_code overload keeps is_regular_file from throwing; a directory, or a path that
  // cannot be examined, yields nullopt just as a missing file does.
  if (!found || !fs::is_regular_file(*found, ec)) return std::nullopt;
  return fs::path(*found);
}

// Sets every pixel's alpha to 255, so a decoded bitmap composes as fully opaque whatever alpha the
// decoder gave it.
render::Image Opaque(render::Image image) {
  for (render::Rgba& p : image.pixels) p.a = 255;
  return image;
}

// The window backgrounds of one panel: each bitmap file read and decoded once, only for a
// visible window (a hidden one gets a plain picture of the bitmap's size, read from its header),
// each file and all the panel's pictures together bounded in size.
class Backgrounds {
 public:
  render::Image get(const fs::path& path, bool visible) {
    std::error_code ec;
    // Keyed by the weakly canonical path, so windows naming the same file by different spellings
    // share one decode.
    const fs::path key = fs::weakly_canonical(path, ec);
    auto it = decoded_.find(key);
    if (it == decoded_.end()) {
      // A hidden window reads only the header bytes, enough for BackgroundSize; only a visible one
      // reads up to kMaxBackgroundBytes and decodes.
      const std::vector<uint8_t> bytes = ReadBackgroundBytes(path.string(), visible ? kMaxBackgroundBytes : kBmpHeaderBytes);
      const BitmapSize size = BackgroundSize(bytes);
      // The hidden window's black picture goes through plain, so its pixels count toward the panel
      // total; it is not cached.
      if (!visible) return plain(size.w, size.h, kHiddenBackground);
      it = decoded_.emplace(key, Opaque(render::decodeBmpFile(bytes))).first;
    }
    // Counted on every return, cached or not: a file shown on two windows counts twice, so the
    // bound is on pixels handed out rather than pixels decoded.
    count(it->second.width, it->second.height);
    return it->second;
  }

  render::Image plain(int w, int h, render::Rgba colour) {
    count(w, h);
    return render::makeImage(w, h, colour);
  }

 private:
  static constexpr size_t kBmpHeaderBytes = 64;
  // 64 << 20 is 67,108,864 pixels, reported as "64 million" because the message divides by 1024 *
  // 1024.
  static constexpr int64_t kMaxPanelPixels = int64_t{64} << 20;
  static constexpr render::Rgba kHiddenBackground{0, 0, 0, 255};

  // Throws before adding, so a refused picture leaves total_ unchanged; for example, one 8192 x
  // 8192 picture fills the budget exactly, and any later picture of at least one pixel is refused.
  void count(int w, int h) {
    const int64_t pixels = int64_t{w} * h;
    if (total_ + pixels > kMaxPanelPixels)
      throw std::runtime_error("the panel's backgrounds would pass " + std::to_string(kMaxPanelPixels / (1024 * 1024)) +
                               " million pixels in all");
    total_ += pixels;
  }

  std::map<fs::path, render::Image> decoded_;
  int64_t total_ = 0;
};

// Rounds to nearest (halves away from zero) and never goes below 1: 0.4 gives 1, 2.5 gives 3,
// 66.67 gives 67.
int Scaled(double v) { return std::max(1, static_cast<int>(std::lround(v))); }

// Whole mebibytes print as MB, anything else as bytes: the default 2 << 30 reads "2048 MB",
// 3,000,000 reads "3000000 bytes".
std::string MegabytesText(uint64_t bytes) {
  return bytes % (uint64_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes) + " bytes";
}

// A gauge's share of the panel's memory: the module's own, and the copy of its frame that the
// window's picture keeps to find what changed.
uint64_t GaugeMemory(const host::Module& m) { return m.memoryUsed() + m.frame().pixels.size() * sizeof(render::Rgba); }

}  // namespace

// The .gau files of the gauges folder and the gauge each holds.
class GaugeIndex {
 public:
  // One .gau file at the top of the gauges folder; gaugeName and problem are filled from its
  // header when the index is built.
  struct Entry {
    fs::path path;
    std::string stem;       // file name without .gau
    std::string gaugeName;  // empty when unreadable: then `problem` says why
    std::string problem;
  };

  // Scans the folder once; when it is not a directory the index stays empty and missing_ makes
  // every resolve throw.
  explicit GaugeIndex(const std::string& folder) : folder_(folder) {
    std::error_code ec;
    if (!fs::is_directory(folder_, ec)) {
      missing_ = true;
      return;
    }
    // Iteration stops at the first directory error without reporting it; the entries found so far
    // are kept.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
      // The extension is compared lowercased, so .GAU and .Gau files are indexed too.
      if (!it->is_regular_file(ec) || Lower(it->path().extension().string()) != ".gau") continue;
      Entry e{it->path(), it->path().stem().string(), {}, {}};
      try {
        // A header that cannot be read is recorded in problem rather than thrown, so one bad file
        // does not hide the others.
        e.gaugeName = host::FileGaugeName(e.path.string());
      } catch (const std::exception& ex) {
        e.problem = ex.what();
      }
      entries_.push_back(std::move(e));
    }
    // Sorted by path so that the first-match lookups below do not depend on the order the
    // directory lists its files.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  }

  bool missing() const { return missing_; }

  // The module file for a name as panel.cfg writes it; throws with the reason when none fits.
  fs::path resolve(const std::string& name) const {
    if (missing_) throw std::runtime_error("the gauges folder " + folder_ + " does not exist");
    // The '!' form wins over the others and splits at the first '!': "twin\rpm!needle" gives
    // module "twin\rpm" and gauge "needle".
    if (const size_t bang = name.find('!'); bang != std::string::npos) {
      return inModule(name.substr(0, bang), name.substr(bang + 1));
    }
    // The whole name as a gauge name is tried before any module.gauge split.
    if (const Entry* e = byGaugeName(name)) return e->path;
    // module.gauge: any dot may part the two, since gauge names hold dots themselves.
    for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
      const Entry* e = byStem(name.substr(0, dot));
      if (e != nullptr && SameText(e->gaugeName, name.substr(dot + 1))) return e->path;
    }
    std::string message = "no module in " + folder_ + " holds a gauge named " + Quoted(name);
    std::string unreadable;
    // The unreadable files are listed because any of them might hold the gauge sought.
    for (const Entry& e : entries_)
      if (!e.problem.empty()) unreadable += (unreadable.empty() ? "" : ", ") + e.path.filename().string();
    if (!unreadable.empty()) message += " (unreadable: " + unreadable + ")";
    throw std::runtime_error(message);
  }

 private:
  // Takes the stem by value so a trailing ".gau", in any case, can be cut off before comparing.
  const Entry* byStem(std::string stem) const {
    if (Lower(stem).ends_with(".gau")) stem.resize(stem.size() - 4);
    for (const Entry& e : entries_)
      if (SameText(e.stem, stem)) return &e;
    return nullptr;
  }
  // An exact match is preferred, then a case-insensitive one, so of two gauges differing only in
  // case the exactly written one wins; the second pass skips unreadable entries.
  const Entry* byGaugeName(const std::string& gauge) const {
    for (const Entry& e : entries_)
      if (e.gaugeName == gauge) return &e;
    for (const Entry& e : entries_)
      if (!e.gaugeName.empty() && SameText(e.gaugeName, gauge)) return &e;
    return nullptr;
  }
  fs::path inModule(const std::string& module, const std::string& gauge) const {
    // A slash or backslash in the module part means a file in a subfolder, which the index does
    // not hold, so it is looked up on disk.
    if (module.find_first_of("/\\") != std::string::npos) return inFolder(module, gauge);
    const Entry* e = byStem(module);
    if (e == nullptr) throw std::runtime_error("no module file " + module + ".gau in " + folder_);
    // An unreadable header is Module::Load's to report, with the same words it uses everywhere.
    if (!e->problem.empty() || gauge.empty() || SameText(e->gaugeName, gauge)) return e->path;
    throw std::runtime_error(e->path.filename().string() + " holds the gauge " + Quoted(e->gaugeName) + ", not " + Quoted(gauge));
  }

  // module!gauge where the module names a folder under the gauges folder: `twin\rpm_gauge`.
  fs::path inFolder(const std::string& module, const std::string& gauge) const {
    std::string file = module;
    if (!Lower(file).ends_with(".gau")) file += ".gau";
    std::string relative = file;
    // Backslashes become slashes so one check and one lookup serve both spellings.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // Wrapping in slashes catches ".." as the first or last segment too: "../x.gau" becomes
    // "/../x.gau/", which holds "/../".
    if (relative.front() == '/' || ("/" + relative + "/").find("/../") != std::string::npos)
      throw std::runtime_error("the module " + Quoted(module) + " is not a file under the gauges folder");
    const auto path = FindFile(folder_, relative);
    if (!path) throw std::runtime_error("no module file " + relative + " in " + folder_);
    if (gauge.empty()) return *path;
    std::string name;
    try {
      // The header is read here because subfolder files are not in entries_.
      name = host::FileGaugeName(path->string());
    } catch (const std::exception&) {
      return *path;  // Module::Load reports it, in its own words
    }
    if (SameText(name, gauge)) return *path;
    throw std::runtime_error(relative + " holds the gauge " + Quoted(name) + ", not " + Quoted(gauge));
  }

  std::string folder_;
  bool missing_ = false;
  std::vector<Entry> entries_;
};

// Sums only placements with a module; failed placements and placeholders count nothing.
uint64_t Panel::memoryUsed() const {
  uint64_t total = 0;
  for (const Window& w : windows_)
    for (const Placement& p : w.gauges)
      if (p.module) total += GaugeMemory(*p.module);
  return total;
}

std::unique_ptr<Panel> Panel::Load(const std::string& cfgPath, const std::string& gaugesDir) {
  return Load(Document::Read(cfgPath), cfgPath, gaugesDir);
}

// The simulator goes into otherwise default LoadOptions, so budgets and limits keep their
// defaults.
std::unique_ptr<Panel> Panel::Load(const Document& doc, const std::string& cfgPath, const std::string& gaugesDir,
                                   std::shared_ptr<host::Simulator> simulator) {
  LoadOptions options;
  options.simulator = std::move(simulator);
  return Load(doc, cfgPath, gaugesDir, options);
}

std::unique_ptr<Panel> Panel::Load(const Document& doc, const std::string& cfgPath, const std::string& gaugesDir,
                                   const LoadOptions& options) {
  // Made with new because the constructor is private, out of make_unique's reach.
  std::unique_ptr<Panel> panel(new Panel());
  panel->cfgPath_ = cfgPath;
  panel->simulator_ = options.simulator ? options.simulator : std::make_shared<host::Simulator>();
  Config config = ParseConfig(std::string_view(doc.bytes()), cfgPath);
  // The parser's warnings come first; warn appends after them, tagged with cfgPath.
  panel->warnings_ = std::move(config.warnings);
  auto warn = [&](int line, const std::string& message) { panel->warnings_.push_back({cfgPath, line, message}); };
  panel->options_ = options;
  // Cleared so that simulator_ alone holds the simulator; options_ is kept for place(), which
  // reads the budgets and limits from it.
  panel->options_.simulator = nullptr;  // the panel holds its own

  const fs::path folder = fs::path(cfgPath).parent_path();
  // Kept in a shared_ptr on the panel so insertGauge later resolves against this same scan.
  panel->index_ = std::make_shared<const GaugeIndex>(gaugesDir);
  const GaugeIndex& index = *panel->index_;
  // Local to this load, so the decode cache and the pixel total cover only the backgrounds made
  // here.
  Backgrounds backgrounds;
  panel->passedOver_ = std::move(config.passedOver);
  if (index.missing()) warn(0, "the gauges folder " + gaugesDir + " does not exist; no gauge can be loaded");

  for (WindowConfig& wc : config.windows) {
    Window w;
    w.number = wc.number;
    w.title = wc.title;
    w.ident = wc.ident;
    w.file = wc.file;
    w.sizeRatio = wc.sizeRatio;
    w.positionCode = wc.positionCode;
    w.visible = wc.visible;
    const std::string section = WindowSection(wc.number);

    // The background: the bitmap file=, else a plain one in background_color (black when
    // absent) at size_mm, or pixel_size where size_mm gives only the width.
    std::string problem;
    bool plain = true;
    if (!w.file.empty()) {
      // An empty parent path, for a bare file name, means the current folder.
      if (const auto path = FindFile(folder.empty() ? fs::path(".") : folder, w.file)) {
        try {
          // A hidden window is decoded only when the options ask for hidden backgrounds; otherwise
          // it gets a black picture of the bitmap's size.
          w.background = backgrounds.get(*path, w.visible || options.hiddenBackgrounds);
          plain = false;
        } catch (const std::exception& e) {
          problem = "background " + w.file + ": " + e.what();
        }
      } else {
        problem = "background " + w.file + " not found next to the configuration";
      }
    }
    if (plain) {
      // Size is chosen in this order: both size_mm values, then pixel_size, then a width-only
      // size_mm with a 4:3 height (200 gives 200 x 150), else 640 x 480; size_mm values are taken
      // as pixels here.
      int pw = kDefaultWindowW, ph = kDefaultWindowH;
      if (wc.sizeMmW && wc.sizeMmH) {
        pw = *wc.sizeMmW, ph = *wc.sizeMmH;
      } else if (wc.pixelW) {
        // pixelH is dereferenced unchecked, so it must be set whenever pixelW is.
        pw = *wc.pixelW, ph = *wc.pixelH;
      } else if (wc.sizeMmW) {
        pw = *wc.sizeMmW, ph = std::max(1, static_cast<int>(std::lround(*wc.sizeMmW * 0.75)));
        // When the file failed, the later warning already covers this window, so only one warning
        // is given.
        if (problem.empty())
          warn(wc.line, section + " has only a width (size_mm=" + std::to_string(pw) + "), no file= and no pixel_size; drawn " +
                            std::to_string(pw) + " x " + std::to_string(ph) + " (4:3)");
      } else if (problem.empty()) {
        warn(wc.line, section + " has no file=, size_mm= or pixel_size=; drawn " + std::to_string(pw) + " x " + std::to_string(ph));
      }
      pw = std::min(pw, kMaxPlainSide), ph = std::min(ph, kMaxPlainSide);
      const render::Rgba colour = !problem.empty() ? kPlaceholderBackground : wc.backgroundColor.value_or(render::Rgba{0, 0, 0, 255});
      try {
        w.background = backgrounds.plain(pw, ph, colour);
      } catch (const std::exception& e) {
        // Past the pixel budget the window gets an uncounted 1 x 1 picture, and the budget message
        // becomes the warning.
        w.background = render::makeImage(1, 1, colour);
        problem = e.what();
      }
      if (!problem.empty())
        warn(wc.line, section + " " + problem + "; drawn on a plain " + std::to_string(w.background.width) + " x " +
                          std::to_string(w.background.height) + " background");
    }
    const int bw = w.background.width, bh = w.background.height;
    if (wc.sizeMmW && wc.sizeMmH) {
      w.sizeMmW = *wc.sizeMmW, w.sizeMmH = *wc.sizeMmH;
    } else if (wc.sizeMmW) {  // the height follows the background's proportions
      w.sizeMmW = *wc.sizeMmW;
      // Example: size_mm=300 on an 800 x 600 background gives 300 x 225 mm.
      w.sizeMmH = std::max(1, static_cast<int>(std::lround(static_cast<double>(*wc.sizeMmW) * bh / bw)));
    } else {
      // With no size_mm the window counts 1 mm per background pixel, so pixelsPerMm in place() is
      // 1.
      w.sizeMmW = bw, w.sizeMmH = bh;
      // Only gauges with neither width nor height take their size from the design width, so only
      // they make this warning worth giving.
      if (std::any_of(wc.gauges.begin(), wc.gauges.end(), [](const GaugeLine& g) { return !g.w && !g.h; }))
        warn(wc.line, section + " has no size_mm; gauges without a width are sized at 1 mm per background pixel");
    }

    // The window is stored before its gauges are placed, so place() reads the panel's own copy of
    // its background and size.
    panel->windows_.push_back(std::move(w));
    Window& added = panel->windows_.back();
    for (const GaugeLine& g : wc.gauges) added.gauges.push_back(panel->place(added, g));
  }
  if (panel->windows_.empty()) warn(0, "no [WindowNN] section; the panel has no window");
  return panel;
}


Placement Panel::place(const Window& w, const GaugeLine& g) {
  const auto warn = [&](int line, const std::string& message) { warnings_.push_back({cfgPath_, line, message}); };
  const std::string section = WindowSection(w.number);
  const int bw = w.background.width, bh = w.background.height;
  // Background pixels per millimetre: 800 pixels over 400 mm gives 2.0.
  const double pixelsPerMm = static_cast<double>(bw) / w.sizeMmW;
  const std::string overBudget = "not loaded: the panel's gauges would hold more than its memory budget of " +
                                 MegabytesText(options_.memoryBudget);
  Placement p;
  p.number = g.number;
  p.name = g.name;
  p.parameter = g.parameter;
  p.x = g.x, p.y = g.y;
  p.line = g.line;
  p.error = g.error;  // already warned by the parser
  std::optional<uint32_t> designMm;
  // Memory held before this gauge; compared against the budget both before loading and after it.
  const uint64_t used = memoryUsed();
  if (p.error.empty() && used >= options_.memoryBudget) {
    p.error = overBudget;
    // budgetWarned_ is only ever set, so a single warning covers every later over-budget gauge on
    // the panel.
    if (!std::exchange(budgetWarned_, true)) warn(g.line, Quoted(g.name) + " and the gauges after it " + overBudget);
  }
  if (p.error.empty()) {
    try {
      const fs::path file = index_->resolve(g.name);
      host::ModuleOptions moduleOptions;
      moduleOptions.simulator = simulator_;
      moduleOptions.machine = machines_.get();
      moduleOptions.budget = options_.budget;
      moduleOptions.hostMemoryLimit = options_.hostMemoryLimit;
      p.module = host::Module::Load(file.string(), moduleOptions);
      // Header word 11 is taken as the gauge's design width in millimetres; it is read before
      // install so a later failure can still size the placeholder from it.
      designMm = p.module->headerWord(11);
      // The gauge is run through one full cycle here so its frame has a size for the sizing below.
      p.module->install();
      p.module->initialize();
      p.module->update();
      p.module->draw();
      // An empty frame counts as a failure, which also keeps fw and fh from being zero divisors
      // below.
      if (p.module->frame().width <= 0 || p.module->frame().height <= 0) throw std::runtime_error("the gauge drew an empty frame");
    } catch (const std::exception& e) {
      p.error = e.what();
      p.module.reset();
      warn(g.line, Quoted(g.name) + ": " + p.error);
    }
  }
  // The gauge's own memory is counted only once it is loaded, so a gauge that pushes past the
  // budget is loaded and then dropped.
  if (p.module && used + GaugeMemory(*p.module) > options_.memoryBudget) {
    p.module.reset();
    p.error = overBudget;
    if (!std::exchange(budgetWarned_, true)) warn(g.line, Quoted(g.name) + " and the gauges after it " + overBudget);
  }
  if (p.module) {
    const int fw = p.module->frame().width, fh = p.module->frame().height;
    if (g.w) {
      p.w = *g.w;
      // A width alone keeps the frame's proportions: w=100 on a 200 x 150 frame gives h=75.
      p.h = g.h ? *g.h : Scaled(static_cast<double>(*g.w) * fh / fw);
    } else if (g.h) {  // only the height given: the width follows the gauge's proportions
      p.h = *g.h;
      p.w = Scaled(static_cast<double>(*g.h) * fw / fh);
    } else if (*designMm == 0 || *designMm > 10000) {
      p.w = fw, p.h = fh;
      warn(g.line, Quoted(g.name) + ": header word 11 is " + std::to_string(*designMm) +
                       ", not a width in millimetres; drawn at its own " + std::to_string(fw) + " x " + std::to_string(fh) + " pixels");
    } else {
      // Example: 50 mm at 2 px/mm gives w=100; on a 300 x 200 frame h is 66.67, which rounds to
      // 67.
      p.w = Scaled(*designMm * pixelsPerMm);
      p.h = Scaled(static_cast<double>(p.w) * fh / fw);
    }
  } else {
    // A placeholder is square: its side comes from the given width, else the height, else the
    // design width or 40 mm, so 40 mm at 2 px/mm gives 80 x 80.
    const double mm = designMm && *designMm > 0 && *designMm <= 10000 ? *designMm : kPlaceholderMm;
    p.w = g.w ? *g.w : g.h ? *g.h : Scaled(mm * pixelsPerMm);
    p.h = g.h ? *g.h : p.w;
  }
  // The sums are widened to 64 bits so a large x plus w cannot overflow; the warning's kind lets
  // callers tell this case apart.
  if (p.x >= bw || p.y >= bh || int64_t{p.x} + p.w <= 0 || int64_t{p.y} + p.h <= 0)
    warnings_.push_back({cfgPath_, g.line,
                         Quoted(g.name) + " at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + "), " + std::to_string(p.w) +
                             " x " + std::to_string(p.h) + ", lies wholly outside " + section + " (" + std::to_string(bw) + " x " +
                             std::to_string(bh) + "); nothing of it shows",
                         WarningKind::kGaugeOutside});
  return p;
}

bool Panel::insertGauge(int windowIndex, size_t position, const GaugeLine& g) {
  Window& w = window(windowIndex);
  // position equal to the count appends the gauge at the end, on top of the others.
  if (position > w.gauges.size()) return false;
  Placement p = place(w, g);
  w.gauges.insert(w.gauges.begin() + static_cast<std::ptrdiff_t>(position), std::move(p));
  return true;
}

void Panel::removeGauge(int windowIndex, size_t position) {
  Window& w = window(windowIndex);
  if (position >= w.gauges.size()) throw std::out_of_range("no such gauge");
  Placement& p = w.gauges[position];
  if (p.module) {
    try {
      p.module->kill();
    } catch (const std::exception&) {
      // A gauge that faults on its way out has nothing left to show or tell.
    }
  }
  const int line = p.line;
  // Every warning carrying the gauge's line goes, the parser's warnings for that line included.
  std::erase_if(warnings_, [&](const Warning& warning) { return warning.line == line; });
  // Removal shifts the indices after the gauge, so a press held in this window is dropped rather
  // than left pointing at another placement.
  if (pressed_ && pressedWindow_ == windowIndex) pressed_ = false;
  w.gauges.erase(w.gauges.begin() + static_cast<std::ptrdiff_t>(position));
}

void Panel::shiftLines(int from, int by) {
  const auto shift = [&](int& line) {
    if (line >= from) line += by;
  };
  for (Warning& warning : warnings_) shift(warning.line);
  for (Warning& warning : passedOver_) shift(warning.line);
  for (Window& w : windows_)
    for (Placement& p : w.gauges) shift(p.line);
}

}  // namespace panel
