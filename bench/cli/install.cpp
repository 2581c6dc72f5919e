// `gaugebench install`: what a simmer would do by hand, without the hand edit.
//
// Copies our eleven modules into SIMDIR/Gauges (a file already there with other bytes is kept
// as NAME.gau.bak first, or .bak2, .bak3... when that name is taken: an older backup is never
// replaced), then adds a `gaugeNN=module!gauge, x, y[, w]` line for each gauge the window does
// not list yet to SIMDIR/Aircraft/NAME/Panel/panel.cfg, through panel::Document so every other
// byte of the file stays as it was (the old file is kept beside it as panel.cfg.bak).
//
// Sizes: the gauges take the widths of our sample main panel (1024 pixels for 480 mm), scaled
// to the window's own pixels per millimetre; those drawn at their design width there get no
// width on their line, so the simulator sizes them the same way. Places: the first spot, top
// to bottom and left to right, where the gauge lies inside the window's background and covers
// no gauge already there (nor one placed before it); a gauge with no such spot goes to --at,
// several of them in a row from there. Without --at nothing is changed and the error says so.
//
// Folder and file names are matched without regard to letter case, as on the simulator's file
// system.
#include "install.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "commands.h"
#include "module.h"
#include "numbers.h"
#include "panel/document.h"
#include "panel/panel.h"

#ifndef GAUGEBENCH_GAUGE_DIR
#define GAUGEBENCH_GAUGE_DIR "gau"
#endif

namespace cli {
namespace {

namespace fs = std::filesystem;

// Our gauges in the order of the sample panel, with their width there in its pixels (0: the
// gauge's design width).
struct Deliverable {
  const char* module;
  int sampleWidth;
};
constexpr Deliverable kDeliverables[] = {
    {"marker_lights_a", 130}, {"marker_lights_b", 130}, {"prop_feather_a", 0}, {"prop_feather_b", 0},
    {"manifold_gauge", 0},    {"rpm_gauge", 0},         {"ap_switch", 0},      {"panel_switch_a", 48},
    {"panel_switch_b", 48},   {"quadrant", 342},        {"cowl_flaps", 300}};
constexpr double kSamplePixelsPerMm = 1024.0 / 480.0;
constexpr int kGap = 4;  // pixels between a placed gauge and its neighbours

const char kForm[] = "install --sim SIMDIR --aircraft NAME [--window N] [--at X,Y] [--dry-run] [--gauges DIR]";

struct Options {
  std::string sim, aircraft, gauges = GAUGEBENCH_GAUGE_DIR;
  int window = 0;
  std::optional<std::pair<int, int>> at;
  bool dryRun = false;
};

Options Parse(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--sim") {
      o.sim = value();
    } else if (a == "--aircraft") {
      o.aircraft = value();
    } else if (a == "--gauges") {
      o.gauges = value();
    } else if (a == "--window") {
      const std::string& text = value();
      const auto n = ParseInteger(text);
      if (!n || *n < 0 || *n > 999) throw UsageError("--window \"" + text + "\" is not a window number (0 to 999)");
      o.window = static_cast<int>(*n);
    } else if (a == "--at") {
      const std::string& text = value();
      const size_t comma = text.find(',');
      const auto x = comma == std::string::npos ? std::nullopt : ParseInteger(text.substr(0, comma));
      const auto y = comma == std::string::npos ? std::nullopt : ParseInteger(text.substr(comma + 1));
      if (!x || !y || std::abs(*x) > 100000 || std::abs(*y) > 100000) throw UsageError("--at \"" + text + "\" is not X,Y in pixels");
      o.at = {static_cast<int>(*x), static_cast<int>(*y)};
    } else if (a == "--dry-run") {
      o.dryRun = true;
    } else if (a.rfind("-", 0) == 0) {
      throw UsageError("install does not take " + a + "; usage: gaugebench " + kForm);
    } else {
      throw UsageError("install does not take the argument \"" + a + "\"; usage: gaugebench " + kForm);
    }
  }
  if (o.sim.empty() || o.aircraft.empty()) throw UsageError(std::string("usage: gaugebench ") + kForm);
  return o;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The entry of `folder` named `name` in any letter case (the exact name first); nullopt if none.
std::optional<fs::path> FindChild(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (fs::exists(folder / name, ec)) return folder / name;
  const std::string wanted = Lower(name);
  std::optional<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (Lower(it->path().filename().string()) == wanted && (!found || it->path() < *found)) found = it->path();
  return found;
}

fs::path RequireChild(const fs::path& folder, const std::string& name, bool directory) {
  const auto found = FindChild(folder, name);
  std::error_code ec;
  if (!found || (directory ? !fs::is_directory(*found, ec) : !fs::is_regular_file(*found, ec)))
    throw std::runtime_error((folder / name).string() + ": no such " + (directory ? "folder" : "file"));
  return *found;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot open");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the file at `path` holds exactly `bytes` (read only when the sizes agree).
bool SameBytes(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return !ec && size == bytes.size() && ReadBytes(path) == bytes;
}

// Writes `bytes` to `path` through a temporary file in the same folder and one rename.
void WriteFile(const fs::path& path, const std::string& bytes) {
  const fs::path part = path.string() + ".part";
  {
    std::ofstream f(part, std::ios::binary | std::ios::trunc);
    if (!f || !f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !f.flush())
      throw std::runtime_error(part.string() + ": cannot write");
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) {
    fs::remove(part, ec);
    throw std::runtime_error(path.string() + ": cannot write: " + ec.message());
  }
}

struct Gauge {
  std::string module, gaugeName, bytes;
  int sampleWidth = 0;          // see kDeliverables
  int frameW = 0, frameH = 0;   // as the gauge draws itself
  uint32_t designMm = 0;        // header word 11: the width the panel gives it by default
};

struct Box {
  int x, y, w, h;
  bool overlaps(const Box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// Whether a panel.cfg gauge name names this gauge: module!gauge (the module maybe in a folder,
// with or without .gau), module.gauge, the gauge name or the module alone; any letter case.
bool Names(const std::string& written, const Gauge& g) {
  std::string name = Lower(written);
  const std::string module = Lower(g.module), gauge = Lower(g.gaugeName);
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

// The first spot for a w x h box inside the window that overlaps none of `taken`.
std::optional<Box> FindRoom(int w, int h, int windowW, int windowH, const std::vector<Box>& taken) {
  std::vector<int> xs{0}, ys{0};
  for (const Box& b : taken) {
    xs.push_back(b.x), xs.push_back(b.x + b.w + kGap);
    ys.push_back(b.y), ys.push_back(b.y + b.h + kGap);
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  for (int y : ys)
    for (int x : xs) {
      const Box box{x, y, w, h};
      if (x < 0 || y < 0 || x + w > windowW || y + h > windowH) continue;
      if (std::none_of(taken.begin(), taken.end(), [&](const Box& b) { return b.overlaps(box); })) return box;
    }
  return std::nullopt;
}

// Our modules in `folder`: gauge name, bytes, and how each draws itself.
std::vector<Gauge> LoadOurs(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw std::runtime_error(folder + ": no such folder (name the folder of our .gau files with --gauges)");
  std::vector<Gauge> ours;
  for (const Deliverable& d : kDeliverables) {
    const fs::path file = RequireChild(folder, std::string(d.module) + ".gau", false);
    auto m = host::Module::Load(file.string());
    m->start();
    if (m->frame().width <= 0 || m->frame().height <= 0) throw std::runtime_error(file.string() + ": the gauge drew an empty frame");
    ours.push_back({d.module, m->gaugeName(), ReadBytes(file), d.sampleWidth, m->frame().width, m->frame().height, m->headerWord(11)});
  }
  return ours;
}

// The width written on the gauge's line (nullopt: none, the design width applies) and its box
// size on a window of `pixelsPerMm`.
std::pair<std::optional<int>, Box> SizeOn(const Gauge& g, double pixelsPerMm) {
  const double w = g.sampleWidth > 0 ? g.sampleWidth * pixelsPerMm / kSamplePixelsPerMm : g.designMm * pixelsPerMm;
  const int width = std::max(1, static_cast<int>(std::lround(w)));
  const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * g.frameH / g.frameW)));
  return {g.sampleWidth > 0 ? std::optional<int>(width) : std::nullopt, Box{0, 0, width, height}};
}

}  // namespace

int RunInstall(const std::vector<std::string>& args, std::ostream& out) {
  const Options o = Parse(args);
  std::error_code ec;
  const fs::path sim(o.sim);
  if (!fs::is_directory(sim, ec)) throw std::runtime_error(o.sim + ": no such folder");
  const fs::path aircraft = RequireChild(RequireChild(sim, "Aircraft", true), o.aircraft, true);
  const fs::path cfgPath = RequireChild(RequireChild(aircraft, "Panel", true), "panel.cfg", false);
  const auto gaugesFolder = FindChild(sim, "Gauges");
  const fs::path simGauges = gaugesFolder ? *gaugesFolder : sim / "Gauges";
  if (gaugesFolder && !fs::is_directory(*gaugesFolder, ec)) throw std::runtime_error(gaugesFolder->string() + ": not a folder");

  const std::vector<Gauge> ours = LoadOurs(o.gauges);

  // The panel as it is, and the window's gauges as the panel reader places them.
  panel::Document doc = panel::Document::Read(cfgPath.string());
  const panel::Config config = doc.parse();
  const auto wc = std::find_if(config.windows.begin(), config.windows.end(), [&](const panel::WindowConfig& w) { return w.number == o.window; });
  if (wc == config.windows.end()) throw std::runtime_error(cfgPath.string() + ": no " + Section(o.window) + " section");
  const auto loaded = panel::Panel::Load(doc, cfgPath.string(), simGauges.string());
  const panel::Window* window = nullptr;
  for (const panel::Window& w : loaded->windows())
    if (w.number == o.window) window = &w;
  if (window == nullptr) throw std::runtime_error(cfgPath.string() + ": the panel reader found no " + Section(o.window));
  const int windowW = window->background.width, windowH = window->background.height;
  const double pixelsPerMm = static_cast<double>(windowW) / std::max(1, window->sizeMmW);
  std::vector<Box> taken;
  for (const panel::Placement& p : window->gauges) taken.push_back({p.x, p.y, p.w, p.h});

  // What to add, and where.
  struct Addition {
    const Gauge* gauge;
    Box box;
    std::optional<int> width;
  };
  std::vector<Addition> additions;
  std::vector<std::string> present, noRoom;
  std::optional<std::pair<int, int>> next = o.at;
  for (const Gauge& g : ours) {
    const auto listed = std::find_if(wc->gauges.begin(), wc->gauges.end(), [&](const panel::GaugeLine& l) { return Names(l.name, g); });
    if (listed != wc->gauges.end()) {
      present.push_back(g.module + "!" + g.gaugeName + " (line " + std::to_string(listed->line) + ")");
      continue;
    }
    const auto [width, size] = SizeOn(g, pixelsPerMm);
    const int w = size.w, h = size.h;
    std::optional<Box> box = FindRoom(w, h, windowW, windowH, taken);
    if (!box && next) {
      box = Box{next->first, next->second, w, h};
      next->first += w + kGap;
    }
    if (!box) {
      noRoom.push_back(g.module + " (" + std::to_string(w) + " x " + std::to_string(h) + ")");
      continue;
    }
    taken.push_back(*box);
    additions.push_back({&g, *box, width});
  }
  if (!noRoom.empty()) {
    std::string list;
    for (const std::string& n : noRoom) list += (list.empty() ? "" : ", ") + n;
    throw std::runtime_error(Section(o.window) + " of " + cfgPath.string() + " (" + std::to_string(windowW) + " x " + std::to_string(windowH) +
                             ") has no free room for " + list + "; give --at X,Y to place them there; nothing was changed");
  }

  const std::string verb = o.dryRun ? "would " : "";
  // The module files.
  out << "gauges folder " << simGauges.string() << (gaugesFolder ? "" : " (" + verb + "be made)") << ":\n";
  struct Copy {
    const Gauge* gauge;
    std::optional<fs::path> existing, backup;
  };
  std::vector<Copy> copies;
  for (const Gauge& g : ours) {
    const std::string name = g.module + ".gau";
    const auto existing = gaugesFolder ? FindChild(*gaugesFolder, name) : std::nullopt;
    if (existing && SameBytes(*existing, g.bytes)) {
      out << "  " << existing->filename().string() << ": already there\n";
      continue;
    }
    Copy c{&g, existing, std::nullopt};
    if (existing) {
      for (int n = 1; !c.backup; ++n) {
        const std::string candidate = existing->filename().string() + ".bak" + (n == 1 ? "" : std::to_string(n));
        if (!FindChild(simGauges, candidate)) c.backup = simGauges / candidate;
      }
      out << "  " << name << ": " << verb << "copy; the different " << existing->filename().string() << " there "
          << (o.dryRun ? "would be" : "is") << " kept as " << c.backup->filename().string() << "\n";
    } else {
      out << "  " << name << ": " << verb << "copy\n";
    }
    copies.push_back(c);
  }

  // The panel lines, added to the document in memory first so what is printed is what is written.
  out << cfgPath.string() << " " << Section(o.window) << ":\n";
  for (const std::string& p : present) out << "  already listed: " << p << "\n";
  for (const Addition& a : additions) {
    const int number = doc.add(o.window, a.gauge->module + "!" + a.gauge->gaugeName, {a.box.x, a.box.y, a.width, std::nullopt});
    const panel::Config now = doc.parse();
    for (const panel::WindowConfig& w : now.windows)
      for (const panel::GaugeLine& l : w.gauges)
        if (w.number == o.window && l.number == number) out << "  " << verb << "add: " << LineText(doc.bytes(), l.line) << "\n";
  }
  if (additions.empty()) out << "  nothing to add\n";

  if (o.dryRun) {
    out << "dry run: nothing was changed\n";
    return 0;
  }
  if (!gaugesFolder && !copies.empty()) {
    fs::create_directories(simGauges, ec);
    if (ec) throw std::runtime_error(simGauges.string() + ": cannot make the folder: " + ec.message());
  }
  for (const Copy& c : copies) {
    if (c.existing) {
      fs::rename(*c.existing, *c.backup, ec);
      if (ec) throw std::runtime_error(c.existing->string() + ": cannot keep it as " + c.backup->filename().string() + ": " + ec.message());
    }
    WriteFile(simGauges / (c.gauge->module + ".gau"), c.gauge->bytes);
  }
  if (!additions.empty()) {
    doc.save(cfgPath.string());
    out << "wrote " << cfgPath.string() << " (the old one kept as " << cfgPath.filename().string() << ".bak)\n";
  }
  return 0;
}

}  // namespace cli
