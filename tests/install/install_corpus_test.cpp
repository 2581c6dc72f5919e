// Installing into a corpus of fake simulator folders whose panel.cfg files take the forms real
// ones take (several windows, a hidden upper panel, a head-up display window without a bitmap,
// ident=MAIN_PANEL, a crowded main window, a windshield band of see-through black, folders in
// other letter cases, an aircraft name with spaces, a panel for the virtual cockpit only, a panel
// shared from another aircraft), as one table: the window chosen; every placed box inside the
// window, over solid background and over no other gauge; sizes against the sample panel; each
// family's gauges side by side; a second install changing nothing; uninstall giving the folder
// back byte for byte.
//
// With INSTALL_CORPUS_PICTURES=DIR set, each installed panel is also drawn to DIR/NAME.png and
// the window and sizes each install chose are printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include "cli/commands.h"
#include "deliverables.h"
#include "gauges.h"
#include "install/folders.h"
#include "install/install.h"
#include "panel_cfg/document.h"
#include "panel/panel.h"
#include "sim_fixture.h"

namespace {

using namespace sim_fixture;
using text::Lower;

constexpr Rgb kPanelGrey{72, 76, 80}, kBlack{0, 0, 0}, kDark{20, 22, 24};

struct Bitmap {
  std::string path;  // under the panel folder
  int w, h;
  std::function<Rgb(int, int)> paint;
};

struct Case {
  const char* name;
  std::string aircraft, panelDir, cfgName, gaugesDir;  // as the folders are named on disk
  std::string cfg;
  std::vector<Bitmap> bitmaps;
  std::optional<int> window;  // the window chosen, or nullopt: refused
  const char* says;           // in the output, or in the refusal
};

std::vector<Case> Corpus() {
  const auto grey = [](int, int) { return kPanelGrey; };
  std::vector<Case> c;
  c.push_back({"hidden_upper_panel", "Twin Hauler", "Panel", "panel.cfg", "Gauges",
               "// Upper panel first, hidden until called up; the main panel has no ident\r\n"
               "[Window Titles]\r\nWindow00=Upper Panel\r\nWindow01=Main Panel\r\n\r\n"
               "[Window00]\r\nfile=upper.bmp\r\nsize_mm=640\r\nvisible=0\r\ngauge00=Other!Fuel, 10, 10, 120\r\n\r\n"
               "[Window01]\r\nfile=main.bmp\r\nsize_mm=1024\r\nvisible=1\r\n"
               "gauge00=Other!Clock, 20, 20, 140\r\ngauge01=Other!Airspeed, 200, 20, 180\r\n",
               {{"upper.bmp", 640, 200, grey}, {"main.bmp", 1024, 768, grey}},
               1, "the first visible one with a background bitmap"});
  c.push_back({"head_up_display", "Twin Hauler", "Panel", "panel.cfg", "Gauges",
               "[Window Titles]\nWindow00=HUD\nWindow01=Main\n\n"
               "[Window00]\nsize_mm=1024,200\nposition=1\nvisible=1\nBackground_color=0,0,0\ngauge00=Other!Hud, 0, 0, 1024, 200\n\n"
               "[Window01]\nident=MAIN_PANEL\nfile=Main.BMP\nsize_mm=1024,700\n\n"
               "[Views]\nVIEW_FORWARD_DIR=10,0,0\n",
               {{"main.bmp", 1024, 700, grey}},
               1, "ident=MAIN_PANEL"});
  // The upper 300 rows are the windshield (see-through black), with a black hole for a radio
  // stack below them; only the lower part is solid.
  c.push_back({"windshield_band", "Twin Hauler", "Panel", "panel.cfg", "Gauges",
               "[Window00]\r\nfile=main.bmp\r\nsize_mm=1024\r\nident=MAIN_PANEL\r\n"
               "gauge00=Other!Compass, 480, 20, 64\r\n",
               {{"main.bmp", 1024, 768,
                 [](int x, int y) { return y < 300 || (x >= 400 && x < 620 && y >= 420 && y < 640) ? kBlack : kPanelGrey; }}},
               0, "100% of the sample panel's"});
  // Most of the window is taken by the aircraft's own instruments, one of them of unknown size.
  c.push_back({"crowded_main_window", "Twin Hauler", "Panel", "panel.cfg", "Gauges",
               "[Window00]\r\nfile=main.bmp\r\nsize_mm=480,360\r\nident=MAIN_PANEL\r\n"
               "gauge00=Other!Airspeed, 0, 0, 250\r\ngauge01=Other!Attitude, 255, 0, 250\r\ngauge02=Other!Altimeter, 510, 0, 250\r\n"
               "gauge03=Other!Turn, 0, 255, 250\r\ngauge04=Other!Heading, 255, 255, 250\r\ngauge05=Other!Climb, 510, 255, 250\r\n"
               "gauge06=Other!Clock, 780, 40\r\ngauge07=Other!Radio, 770, 0, 254, 500\r\n",
               {{"main.bmp", 1024, 768, [](int, int) { return kDark; }}},
               0, "its size is not known"});
  c.push_back({"letter_cases_and_spaces", "Twin Hauler 200", "PANEL", "PANEL.CFG", "GAUGES",
               "; Twin Hauler 200 \xA9 panel, Latin-1 text\n[WINDOW00]\nFILE=Panel\\Main.Bmp\nSIZE_MM=1024\nIDENT=MAIN_PANEL\n"
               "GAUGE00\t=\tOther!Clock,\t10,\t600,\t90\n",
               {{"PANEL/MAIN.BMP", 1024, 768, grey}},
               0, "ident=MAIN_PANEL"});
  c.push_back({"virtual_cockpit_only", "Twin Hauler", "panel", "panel.cfg", "Gauges",
               "[VCockpit01]\r\nsize_mm=512,512\r\ntexture=$panel\r\ngauge00=Other!Clock, 0, 0, 100, 100\r\n",
               {}, std::nullopt, "virtual cockpit"});
  // The last line ends in a CR alone, no LF.
  c.push_back({"lone_cr_at_the_end", "Twin Hauler", "Panel", "panel.cfg", "Gauges",
               "[Window00]\r\nfile=main.bmp\r\nsize_mm=1024\r\nident=MAIN_PANEL\r\ngauge00=Other!Clock, 10, 600, 90\r",
               {{"main.bmp", 1024, 768, grey}},
               0, "ident=MAIN_PANEL"});
  c.push_back({"aliased_panel", "Twin Hauler Cargo", "panel", "panel.cfg", "Gauges",
               "[fltsim]\r\nalias=Twin Hauler\\panel\r\n", {}, std::nullopt, "the aircraft \"Twin Hauler\" ([fltsim] alias=Twin Hauler\\panel)"});
  // The section name spaced and in capitals, and a second alias= left empty: the panel reader's
  // rules for names, and every alias= line counts (not only the last, as the simulator may read
  // it), so the empty one does not hide the first.
  c.push_back({"aliased_panel_twice", "Twin Hauler Cargo", "panel", "panel.cfg", "Gauges",
               "[ FLTSIM ]\r\nalias = Twin Hauler\\panel\r\nAlias=\r\n", {}, std::nullopt,
               "the aircraft \"Twin Hauler\" ([fltsim] alias=Twin Hauler\\panel)"});
  return c;
}

std::string RunCommand(const std::vector<std::string>& args, const std::string& command = "install") {
  std::ostringstream out;
  EXPECT_EQ(cli::Run(command, args, out), 0) << out.str();
  return out.str();
}

TEST(InstallCorpus, EachPanelFormGetsTheWindowAndPlacesABuilderWouldChoose) {
  // What a release installs: the deliverables' modules, each shown on the sample panel.
  const std::vector<std::string> deliverables = testing_support::Deliverables();
  const std::set<std::string> released(deliverables.begin(), deliverables.end());
  const auto sampleWidths = testing_support::SampleWidths(SAMPLE_PANEL);
  for (const std::string& m : deliverables) ASSERT_TRUE(sampleWidths.count(m)) << m << " is not on the sample panel";
  EXPECT_EQ(sampleWidths.at("manifold_gauge"), 213);
  TempDir release("install_release");
  const std::string modules = testing_support::CopyDeliverables(release.path() / "Gauges").string();
  for (const Case& c : Corpus()) {
    SCOPED_TRACE(c.name);
    TempDir dir("install_corpus");
    const fs::path sim = dir.path() / "Sim";
    const fs::path panelDir = sim / (c.gaugesDir == "GAUGES" ? "AIRCRAFT" : "Aircraft") / c.aircraft / c.panelDir;
    Write(panelDir / c.cfgName, c.cfg);
    for (const Bitmap& b : c.bitmaps) WriteBmp(panelDir / b.path, b.w, b.h, b.paint);
    fs::create_directories(sim / c.gaugesDir);
    const auto before = Snapshot(dir.path());
    const std::vector<std::string> args = {"--sim", sim.string(), "--aircraft", c.aircraft, "--gauges", modules, "--sample", SAMPLE_PANEL};

    if (!c.window) {
      std::ostringstream out;
      try {
        cli::Run("install", args, out);
        ADD_FAILURE() << "installed:\n" << out.str();
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("nothing was changed"), std::string::npos) << e.what();
        if (std::getenv("INSTALL_CORPUS_PICTURES")) std::cout << c.name << ": refused: " << e.what() << "\n";
      }
      EXPECT_EQ(Snapshot(dir.path()), before);
      continue;
    }

    const std::string out = RunCommand(args);
    EXPECT_NE(out.find("window [Window0" + std::to_string(*c.window) + "]"), std::string::npos) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;

    // The panel as the reader lays it out.
    const auto loaded = panel::Panel::Load((panelDir / c.cfgName).string(), (sim / c.gaugesDir).string());
    const panel::Window* window = nullptr;
    for (const panel::Window& w : loaded->windows())
      if (w.number == *c.window) window = &w;
    ASSERT_NE(window, nullptr);
    std::string file = window->file;
    std::replace(file.begin(), file.end(), '\\', '/');
    const auto bitmapIt = std::find_if(c.bitmaps.begin(), c.bitmaps.end(), [&](const Bitmap& b) { return Lower(b.path) == Lower(file); });
    ASSERT_NE(bitmapIt, c.bitmaps.end()) << window->file;
    const Bitmap& bitmap = *bitmapIt;
    const panel::Config config = panel::Document::Read((panelDir / c.cfgName).string()).parse();
    std::map<std::string, const panel::Placement*> ours;
    for (const panel::Placement& p : window->gauges) {
      if (!p.module || p.name.find('!') == std::string::npos || p.name.rfind("Other", 0) == 0) continue;
      ours[fs::path(p.module->path()).stem().string()] = &p;
      EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x + p.w <= bitmap.w && p.y + p.h <= bitmap.h) << p.name;
      bool solid = true;
      for (int y = p.y; y < p.y + p.h && solid; ++y)
        for (int x = p.x; x < p.x + p.w && solid; ++x) {
          const Rgb px = bitmap.paint(x, y);
          solid = px.r || px.g || px.b;
        }
      EXPECT_TRUE(solid) << p.name << " lies over see-through black";
      const auto sample = sampleWidths.find(fs::path(p.module->path()).stem().string());
      ASSERT_NE(sample, sampleWidths.end()) << p.name << " is not on the sample panel";
      const int sampleW = sample->second;
      EXPECT_LE(p.w, sampleW) << p.name;
      EXPECT_GE(p.w * 3, sampleW * 2) << p.name;
    }
    std::set<std::string> installed;
    for (const auto& [module, placement] : ours) installed.insert(module);
    EXPECT_EQ(installed, released);
    // No two boxes of the window overlap (a gauge of unknown size aside: no module, no width).
    std::set<int> unknown;
    for (const panel::WindowConfig& wc : config.windows)
      if (wc.number == *c.window)
        for (const panel::GaugeLine& g : wc.gauges)
          if (!g.w) unknown.insert(g.line);
    for (size_t i = 0; i < window->gauges.size(); ++i)
      for (size_t k = 0; k < i; ++k) {
        const panel::Placement &a = window->gauges[i], &b = window->gauges[k];
        const bool known = (a.module || !unknown.count(a.line)) && (b.module || !unknown.count(b.line));
        if (known) {
          EXPECT_FALSE(a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) << a.name << " covers " << b.name;
        }
      }
    // The pairs side by side, at one height.
    for (const auto& [left, right] : {std::pair{"manifold_gauge", "rpm_gauge"}, std::pair{"prop_feather_a", "prop_feather_b"},
                                      std::pair{"marker_lights_a", "marker_lights_b"}}) {
      if (!ours.count(left) || !ours.count(right)) continue;  // not both shipped: said above
      const panel::Placement &l = *ours.at(left), &r = *ours.at(right);
      EXPECT_TRUE((l.y == r.y && r.x == l.x + l.w + 4) || (l.x == r.x && r.y == l.y + l.h + 4)) << left << " and " << right << " apart";
    }
    if (const char* pictures = std::getenv("INSTALL_CORPUS_PICTURES")) {
      std::istringstream lines(out);
      for (std::string l; std::getline(lines, l);)
        if (l.rfind("window ", 0) == 0 || l.find("sizes: ") != std::string::npos) std::cout << c.name << ": " << l << "\n";
      std::ostringstream shown;
      cli::Run("panel", {(panelDir / c.cfgName).string(), "--gauges", (sim / c.gaugesDir).string(), "-o",
                         (fs::path(pictures) / (std::string(c.name) + ".png")).string()}, shown);
    }

    // Again: nothing to do. Then uninstall: the folder as it was.
    const auto once = Snapshot(dir.path());
    EXPECT_NE(RunCommand(args).find("nothing to do"), std::string::npos);
    EXPECT_EQ(Snapshot(dir.path()), once) << Differences(once, Snapshot(dir.path()));
    RunCommand({"--sim", sim.string(), "--aircraft", c.aircraft}, "uninstall");
    EXPECT_EQ(Snapshot(dir.path()), before) << Differences(before, Snapshot(dir.path()));
  }
}

}  // namespace
