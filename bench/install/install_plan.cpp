#include "install/install_plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

#include "host/module.h"
#include "install/placement.h"
#include "panel/panel.h"
#include "panel_cfg/cfg_keys.h"
#include "panel_cfg/config.h"
#include "text/text.h"

namespace install {
namespace {

using text::Lower;

// Sizes tried, as parts of the sample panel's, until the gauges fit.
constexpr double kScales[] = {1.0, 0.9, 0.8, 0.75, 2.0 / 3.0};

[[noreturn]] void Unreadable(const std::string& folder, const std::error_code& ec) {
  throw std::runtime_error(folder + ": cannot read the folder (" + ec.message() + "); nothing was changed");
}

// The .gau files of `folder`, in name order.
std::vector<fs::path> ModulePaths(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw std::runtime_error(folder + ": " + (ec ? ec.message() : std::string("no such folder")) +
                             " (name the folder of our .gau files with --gauges); nothing was changed");
  std::vector<fs::path> paths;
  fs::directory_iterator it(folder, ec), end;
  if (ec) Unreadable(folder, ec);
  for (; it != end; it.increment(ec)) {
    if (ec) Unreadable(folder, ec);
    std::error_code type;
    if (Lower(it->path().extension().string()) == ".gau" && it->is_regular_file(type)) paths.push_back(it->path());
  }
  if (ec) Unreadable(folder, ec);
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) throw std::runtime_error(folder + ": no .gau files to install; nothing was changed");
  if (paths.size() > kMaxModules)
    throw std::runtime_error(folder + ": " + std::to_string(paths.size()) + " .gau files; an install takes at most " +
                             std::to_string(kMaxModules));
  return paths;
}

// Each module loaded and started once, for its gauge name and the size of its frame.
std::vector<Ours> LoadOurs(const std::string& folder) {
  std::vector<Ours> ours;
  for (const fs::path& p : ModulePaths(folder)) {
    Ours o;
    o.file = p.filename().string();
    o.module = p.stem().string();
    o.bytes = files::ReadAll(p.string(), kMaxModuleBytes);
    try {
      auto m = host::Module::Load(p.string());
      m->start();
      o.gaugeName = m->gaugeName();
      o.frameW = m->frame().width, o.frameH = m->frame().height;
    } catch (const std::exception& e) {
      throw std::runtime_error(p.string() + ": does not load: " + e.what() + "; nothing was changed");
    }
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
  int order = 0;
};
using Sample = std::map<std::string, SampleGauge>;  // by module

Sample ReadSample(const std::string& sample, const std::string& gaugesDir, const std::vector<Ours>& ours) {
  std::unique_ptr<panel::Panel> p;
  try {
    p = panel::Panel::Load(sample, gaugesDir);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the sample panel cannot be read (name it with --sample PANEL.CFG): ") + e.what() +
                             "; nothing was changed");
  }
  const panel::Config config = panel::Document::Read(sample).parse();
  const WindowChoice main = ChooseWindow(config, std::nullopt, [](const std::string&) { return true; });
  Sample found;
  for (const panel::Window& w : p->windows()) {
    if (w.number != main.number) continue;
    int group = 0, lastLine = -2, order = 0;
    for (const panel::Placement& g : w.gauges) {
      if (g.line != lastLine + 1) ++group;
      lastLine = g.line;
      if (!g.module) continue;
      for (const Ours& o : ours)
        if (Lower(fs::path(g.module->path()).filename().string()) == Lower(o.file) && !found.count(o.module))
          found[o.module] = {g.w, group, order++};
    }
  }
  return found;
}

// A panel.cfg that uses another aircraft's panel (`[fltsim]` `alias=`) is refused: the gauges
// belong in that panel. Every alias= line counts, not only the last the simulator would take, so
// a second, empty one does not hide the first.
void RefuseAlias(const std::string& bytes, const std::string& cfgPath) {
  for (const std::string& alias : panel::SectionValues(bytes, "fltsim", "alias"))
    if (!alias.empty())  // AIRCRAFT\panel, or the aircraft's folder alone
      throw std::runtime_error(cfgPath + " uses the panel of the aircraft \"" + alias.substr(0, alias.find_first_of("\\/")) +
                               "\" ([fltsim] alias=" + alias + "); install into that aircraft's panel instead; nothing was changed");
}

// The ground: the window's own bitmap, or its plain colour when it names none (see-through
// black for an overlay), or nothing known when its bitmap cannot be read (then --at and --scale
// must say where the gauges go).
std::optional<Ground> ReadGround(const InstallOptions& o, const fs::path& folder, const panel::WindowConfig& wc,
                                 const panel::Window& window, std::ostream& out) {
  try {
    if (wc.file.empty()) return Ground(window.background);
    return Ground(ReadBackground(folder, wc.file));
  } catch (const std::exception& e) {
    if (!o.at || !o.scalePercent)
      throw std::runtime_error(panel::WindowSection(wc.number) + "'s background cannot be read: " + e.what() +
                               "; without it the bench cannot tell where the gauges fit: give --at X,Y and --scale PERCENT "
                               "to place them anyway, or choose another --window; nothing was changed");
    out << "  the background cannot be read (" << e.what() << "): the gauges go where --at puts them, unchecked against it\n";
    return std::nullopt;
  }
}

// The gauges of the window with a known box (`taken`, and `named` with their names); those
// without one are only named in a warning, their corner kept free.
struct Taken {
  std::vector<Box> boxes;
  std::vector<std::pair<Box, std::string>> named;
};
Taken TakenBoxes(const panel::Window& window, const panel::WindowConfig& wc, const std::string& cfgPath, std::ostream& out) {
  Taken t;
  for (size_t i = 0; i < window.gauges.size() && i < wc.gauges.size(); ++i) {
    const panel::Placement& p = window.gauges[i];
    if (p.module || wc.gauges[i].w) {
      t.boxes.push_back({p.x, p.y, p.w, p.h});
      t.named.push_back({t.boxes.back(), panel::GaugeKey(p.number) + " " + p.name});
    } else {
      out << "  warning: " << cfgPath << ":" << p.line << ": " << p.name
          << " does not load here and its line gives no width: its size is not known; placed gauges may cover it\n";
      t.boxes.push_back({p.x, p.y, 1, 1});  // at least its corner stays free
    }
  }
  return t;
}

// Our gauges the panel does not list yet (in the window, or in a pop-up window an earlier
// install made), in groups in the sample panel's order; `present` gets those it lists.
using Members = std::vector<std::vector<const Ours*>>;
Members Unlisted(const std::vector<Ours>& ours, const Sample& sample, const panel::Config& config, const panel::WindowConfig& wc,
                 const std::vector<InstallRecord>& earlier, std::vector<std::string>& present, std::ostream& out) {
  std::vector<const panel::WindowConfig*> listing = {&wc};
  for (const InstallRecord& r : earlier)
    for (const int n : PopupWindows(r))
      for (const panel::WindowConfig& w : config.windows)
        if (w.number == n && w.number != wc.number) listing.push_back(&w);
  std::map<std::pair<int, int>, std::vector<const Ours*>> byGroup;  // (group, order) -> gauges
  int lone = 1 << 20;
  for (const Ours& g : ours) {
    std::optional<std::string> listedAt;
    for (const panel::WindowConfig* w : listing)
      for (const panel::GaugeLine& l : w->gauges)
        if (!listedAt && Names(l.name, g.module, g.gaugeName))
          listedAt = (w == &wc ? "" : panel::WindowSection(w->number) + " ") + "line " + std::to_string(l.line);
    if (listedAt) {
      present.push_back(g.module + "!" + g.gaugeName + " (" + *listedAt + ")");
      continue;
    }
    const auto s = sample.find(g.module);
    if (s == sample.end()) {
      out << "  note: " << g.file << " is not on the sample panel; it is placed alone at its own size\n";
      byGroup[{lone++, 0}].push_back(&g);
    } else {
      byGroup[{s->second.group, 0}].push_back(&g);
    }
  }
  Members members;
  for (auto& [key, list] : byGroup) {
    std::sort(list.begin(), list.end(), [&](const Ours* a, const Ours* b) {
      const auto sa = sample.find(a->module), sb = sample.find(b->module);
      return (sa == sample.end() ? 0 : sa->second.order) < (sb == sample.end() ? 0 : sb->second.order);
    });
    members.push_back(list);
  }
  return members;
}

// The groups at `scale` of the sample panel's sizes (a gauge not on it at its frame's size).
std::vector<Group> GroupsAt(const Members& members, const Sample& sample, double scale) {
  std::vector<Group> groups;
  for (const auto& list : members) {
    Group g;
    for (const Ours* m : list) {
      const auto s = sample.find(m->module);
      const int w = std::max(1, static_cast<int>(std::lround((s == sample.end() ? m->frameW : s->second.width) * scale)));
      const int h = std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * m->frameH / m->frameW)));
      g.push_back({m->module, w, h});
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

// Where the gauges go: boxes by group, at `scale`, in the window or in `popup`.
struct Places {
  std::vector<std::vector<Box>> boxes;
  double scale = 1.0;
  std::optional<PopupLayout> popup;
};

// --at: rows from there, refused when a gauge leaves the window or covers another.
Places PlaceWhereAsked(const InstallOptions& o, const std::optional<Ground>& ground, const std::vector<Group>& groups,
                       std::vector<std::pair<Box, std::string>> all, double scale) {
  Places places;
  places.scale = scale;
  places.boxes = PlaceAt(o.at->first, o.at->second, ground ? ground->width() : 0, groups);
  std::vector<std::string> refused;
  for (size_t gi = 0; gi < groups.size(); ++gi)
    for (size_t k = 0; k < groups[gi].size(); ++k) {
      const Box& b = places.boxes[gi][k];
      const std::string at = groups[gi][k].name + " at (" + std::to_string(b.x) + ", " + std::to_string(b.y) + "), " +
                             std::to_string(b.w) + " x " + std::to_string(b.h);
      if (ground && (b.x < 0 || b.y < 0 || b.x + b.w > ground->width() || b.y + b.h > ground->height()))
        refused.push_back(at + " leaves the window (" + std::to_string(ground->width()) + " x " + std::to_string(ground->height()) + ")");
      for (const auto& [other, name] : all)
        if (other.near(b, 0)) refused.push_back(at + " covers " + name);
      all.push_back({b, groups[gi][k].name});
    }
  if (!refused.empty())
    throw std::runtime_error("--at " + std::to_string(o.at->first) + "," + std::to_string(o.at->second) + " does not fit: " +
                             Join(refused) + "; nothing was changed");
  return places;
}

// On the window's free solid ground, at the first scale that fits (the one --scale gives, else
// from full size down to two thirds); without room, in a pop-up window of their own unless
// --window asked for this one.
Places PlaceInWindow(const InstallOptions& o, const Ground& ground, const Taken& taken, const Members& members, const Sample& sample,
                     const panel::WindowConfig& wc, const std::string& cfgPath, std::ostream& out) {
  std::vector<double> scales(std::begin(kScales), std::end(kScales));
  if (o.scalePercent) scales = {*o.scalePercent / 100.0};
  std::optional<size_t> noRoom;
  for (const double s : scales) {
    const Placed placed = PlaceGroups(ground, taken.boxes, GroupsAt(members, sample, s));
    if (!placed.noRoom) return {placed.boxes, s, std::nullopt};
    noRoom = placed.noRoom;
  }
  std::vector<std::string> names;
  const std::vector<Group> smallest = GroupsAt(members, sample, scales.back());
  for (const Item& i : smallest[*noRoom])
    names.push_back(i.name + " (" + std::to_string(i.w) + " x " + std::to_string(i.h) + ")");
  const bool seeThrough = wc.file.empty() && (!wc.backgroundColor || (wc.backgroundColor->r | wc.backgroundColor->g | wc.backgroundColor->b) == 0);
  const std::string why = panel::WindowSection(wc.number) + " of " + cfgPath + " (" + std::to_string(ground.width()) + " x " +
                          std::to_string(ground.height()) + (seeThrough ? ", no bitmap and a see-through colour" : "") +
                          ") has no free solid room for " + Join(names) + " at " +
                          std::to_string(static_cast<int>(std::lround(scales.back() * 100))) + "% of the sample panel's size";
  if (o.window)
    throw std::runtime_error(why + "; choose another --window, leave --window out for a pop-up window of their own, give --at X,Y "
                                   "(and --scale PERCENT), or place them on the page (gaugebench serve); nothing was changed");
  out << "  " << why << ": they go in a pop-up window of their own\n";
  Places places;
  places.scale = o.scalePercent ? *o.scalePercent / 100.0 : 1.0;
  places.popup = LayPopup(GroupsAt(members, sample, places.scale));
  places.boxes = places.popup->boxes;
  return places;
}

// Adds the lines to the plan's panel.cfg: in a new pop-up window, or in the chosen window after
// its gauges; the record gets each as written.
void AddLines(Plan& p, const Members& members, const Places& places, int window) {
  panel::Document& doc = p.cfg.doc;
  p.target = window;
  if (places.popup) {
    std::vector<std::string> names;
    for (const auto& list : members)
      for (const Ours* g : list) names.push_back(g->module + "!" + g->gaugeName);
    try {
      p.made = AddPopup(doc, *places.popup, names);
    } catch (const std::exception& e) {
      throw std::runtime_error("a pop-up window cannot be added to " + p.cfgPath + ": " + e.what() + "; nothing was changed");
    }
    p.popup = places.popup;
    p.target = p.made->number;
    p.record.lines = p.made->gaugeLines;
    p.record.windowLines = p.made->windowLines;
    return;
  }
  std::vector<int> added;
  for (size_t gi = 0; gi < members.size(); ++gi)
    for (size_t k = 0; k < members[gi].size(); ++k) {
      const Ours& g = *members[gi][k];
      const Box& b = places.boxes[gi][k];
      added.push_back(doc.add(window, g.module + "!" + g.gaugeName, {b.x, b.y, b.w, std::nullopt}));
    }
  const panel::Config now = doc.parse();
  for (const panel::WindowConfig& w : now.windows)
    if (w.number == window)
      for (const int number : added)
        for (const panel::GaugeLine& l : w.gauges)
          if (l.number == number) p.record.lines.push_back({w.number, l.number, l.line, LineText(doc.bytes(), l.line)});
}

}  // namespace

Plan MakePlan(const InstallOptions& o, std::ostream& out) {
  Plan p;
  p.folders = FindFolders(o.sim, o.aircraft);
  const SimFolders& f = p.folders;
  p.ours = LoadOurs(o.gauges);
  const Sample sample = ReadSample(o.sample, o.gauges, p.ours);
  if (!o.dryRun) p.locks = LockFolders(f, out);
  p.cfgPath = f.cfg.string();
  p.cfg = ReadPanelFile(p.cfgPath);
  RefuseAlias(p.cfg.doc.bytes(), p.cfgPath);
  p.recordFile = ReadRecordFile(f.record);
  const panel::Config config = p.cfg.doc.parse();
  const auto loaded = panel::Panel::Load(p.cfg.doc, p.cfgPath, f.gauges.string());
  for (const panel::Warning& w : loaded->warnings()) out << "panel reader: " << w.text() << "\n";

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

  const std::optional<Ground> ground = ReadGround(o, f.cfg.parent_path(), wc, window, out);
  const Taken taken = TakenBoxes(window, wc, p.cfgPath, out);
  const Members members = Unlisted(p.ours, sample, config, wc, p.recordFile.records, p.present, out);
  Places places;
  places.scale = o.scalePercent ? *o.scalePercent / 100.0 : 1.0;
  if (!members.empty()) {
    places = o.at ? PlaceWhereAsked(o, ground, GroupsAt(members, sample, places.scale), taken.named, places.scale)
                  : PlaceInWindow(o, *ground, taken, members, sample, wc, p.cfgPath, out);
    out << "  sizes: " << std::lround(places.scale * 100) << "% of the sample panel's, in " << (places.popup ? "the pop-up" : "this")
        << " window's pixels"
        << (places.scale < 1.0 && !o.scalePercent && !places.popup ? " (the window has no room for them at full size)" : "") << "\n";
  }
  p.record.when = text::LocalTime("%Y-%m-%d %H:%M:%S");
  AddLines(p, members, places, wc.number);
  return p;
}

}  // namespace install
