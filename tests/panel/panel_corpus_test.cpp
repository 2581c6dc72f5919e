// The panel files in corpus/, written in the forms panel builders use, each run through the
// `panel` command as a user would: its exit status, the windows written, every warning, and
// what --verbose lists as passed over.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/commands.h"
#include "fixtures.h"
#include "panel_cfg/document.h"
#include "panel/panel.h"

namespace {

// A folder as a panel builder has it: the cfg, its bitmaps named in another letter case than
// the cfg writes them, and a gauges folder with some modules in a subfolder.
struct Aircraft {
  TempDir dir;
  fs::path cfg, gauges;

  explicit Aircraft(const std::string& corpusFile) {
    cfg = dir / corpusFile;
    fs::copy_file(fs::path(PANEL_CORPUS) / corpusFile, cfg);
    WriteBmp(dir / "main.bmp", 1200, 500, {70, 72, 76, 255});  // the cfgs say Main.bmp, Main.BMP
    WriteBmp(dir / "QUAD.bmp", 200, 100, {70, 72, 76, 255});   // and quad.bmp
    gauges = dir / "gauges";
    fs::create_directories(gauges / "twin");
    for (const auto& e : fs::directory_iterator(GAUGE_DIR)) fs::create_symlink(e.path(), gauges / e.path().filename());
    fs::create_symlink(fs::path(GAUGE_DIR) / "rpm_gauge.gau", gauges / "twin" / "rpm_gauge.gau");
    fs::create_symlink(fs::path(GAUGE_DIR) / "cowl_flaps.gau", gauges / "twin" / "cowl_flaps.gau");
  }
};

struct Outcome {
  int status = 0;
  std::vector<std::string> warnings, passedOver, other;
};

Outcome RunPanel(const Aircraft& a, bool verbose) {
  std::ostringstream out;
  std::vector<std::string> args{a.cfg.string(), "--gauges", a.gauges.string(), "-o", (a.dir / "out.png").string()};
  if (verbose) args.push_back("--verbose");
  Outcome o;
  o.status = cli::Run("panel", args, out);
  std::istringstream lines(out.str());
  const std::string prefix = a.cfg.string() + ":";
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find(a.cfg.string(), line.find(a.cfg.string()) + 1), std::string::npos) << "names the path twice: " << line;
    if (line.rfind(prefix, 0) != 0) {
      o.other.push_back(line);
    } else if (line.find(": passed over: ") != std::string::npos) {
      o.passedOver.push_back(line.substr(prefix.size()));
    } else {
      o.warnings.push_back(line.substr(prefix.size()));
    }
  }
  return o;
}

TEST(PanelCorpus, EachFileGivesItsExpectedOutcome) {
  struct Case {
    const char* file;
    int status;
    std::vector<std::string> windows;   // the "wrote" lines, from the size on
    std::vector<std::string> warnings;  // LINE: and a part of the message, all of them in order
    size_t passedOver;                  // lines --verbose adds
  };
  const Case cases[] = {
      {"twin_lf.cfg", 0, {"(1200 x 500): [Window00] Main Panel, 3 of 3 gauges", "(200 x 100): [Window01] Throttle Quadrant, 1 of 1 gauges"}, {}, 0},
      // Latin-1, CR LF, `;` comments, tabs, aligned columns, an empty height, a parameter,
      // modules in a folder named with either slash, a window drawn in background_color,
      // and the simulator's own sections and keys.
      {"forms_crlf_latin1.cfg", 0,
       {"(1200 x 500): [Window00] Haupt\xADpanel \xB0, 4 of 4 gauges", "(300 x 100): [Window01] Overhead, 1 of 1 gauges"}, {}, 10},
      // A byte order mark, no line end at the end, size_mm with the width alone.
      {"bom_noeol.cfg", 0, {"(200 x 100): [Window00] (untitled), 2 of 2 gauges"}, {}, 0},
      {"plain_windows.cfg", 0,
       {"(400 x 200): [Window00] Plain, 1 of 1", "(600 x 150): [Window01] Plain with pixel_size, 1 of 1",
        "(320 x 240): [Window02] Width only, 1 of 1"},
       {"16: [Window02] has only a width (size_mm=320), no file= and no pixel_size; drawn 320 x 240 (4:3)"}, 0},
      // Partly outside is drawn clipped; wholly outside is named.
      {"outside.cfg", 0, {"(200 x 100): [Window00] (untitled), 4 of 4 gauges"},
       {"6: \"VOLMAR.PILOT.AP.SWITCH\" at (500, 10), 32 x 70, lies wholly outside [Window00] (200 x 100)",
        "7: \"VOLMAR.PILOT.AP.SWITCH\" at (-100, 0), 32 x 70, lies wholly outside [Window00]"},
       0},
      // `;` comments after the numbers of a gauge line and of window keys; a `;` in text
      // (ident=MAIN;PANEL, a parameter) is text.
      {"semicolon_comments.cfg", 0, {"(1200 x 500): [Window00] Main Panel, 4 of 4 gauges"}, {}, 0},
      // A hidden window (visible=0: loaded, not drawn) and one drawn in its background colour alone.
      {"hidden_and_colour.cfg", 0, {"(1200 x 500): [Window00] Main, 1 of 1", "(300 x 150): [Window02] Compass, 1 of 1"}, {}, 0},
      // Nothing loads: the picture and the warnings all the same, and a failing status.
      {"nothing_loads.cfg", 1, {"(200 x 100): [Window00] (untitled), 0 of 2 gauges"},
       {"4: \"Not-Our-Gauge\": no module in", "5: \"other_vendor!Radio\": no module file other_vendor.gau in"}, 0},
  };
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(PANEL_CORPUS)) ++files;
  EXPECT_EQ(files, std::size(cases)) << "a corpus file without an expected outcome";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    const Aircraft a(k.file);
    const Outcome quiet = RunPanel(a, false);
    EXPECT_EQ(quiet.status, k.status);
    EXPECT_TRUE(quiet.passedOver.empty());
    ASSERT_EQ(quiet.warnings.size(), k.warnings.size()) << testing::PrintToString(quiet.warnings);
    for (size_t i = 0; i < k.warnings.size(); ++i) EXPECT_EQ(quiet.warnings[i].rfind(k.warnings[i], 0), 0u) << quiet.warnings[i];
    std::vector<std::string> wrote;
    for (const std::string& line : quiet.other)
      if (line.rfind("wrote ", 0) == 0) wrote.push_back(line.substr(line.find(" (") + 1));
    ASSERT_EQ(wrote.size(), k.windows.size()) << testing::PrintToString(quiet.other);
    for (size_t i = 0; i < wrote.size(); ++i) EXPECT_EQ(wrote[i].rfind(k.windows[i], 0), 0u) << wrote[i];
    EXPECT_TRUE(fs::exists(a.dir / "out.png"));
    EXPECT_EQ(RunPanel(a, true).passedOver.size(), k.passedOver);
  }
}

TEST(PanelCorpus, WhatTheFormsMeanOnThePanel) {
  {
    const Aircraft a("forms_crlf_latin1.cfg");
    auto p = panel::Panel::Load(a.cfg.string(), a.gauges.string());
    const auto& main = p->windows().at(0);
    ASSERT_EQ(main.gauges.size(), 4u);
    EXPECT_EQ(main.gauges[1].module->deliverable(), "rpm_gauge");  // twin\rpm_gauge
    EXPECT_EQ(main.gauges[1].w, 136);
    EXPECT_EQ(main.gauges[2].parameter, "FO");
    EXPECT_EQ(main.gauges[2].w, 200);
    EXPECT_EQ(main.gauges[2].h, 200);  // left empty: the gauge's own proportions
    EXPECT_EQ(main.gauges[3].module->deliverable(), "cowl_flaps");  // Twin/Cowl_Flaps
    EXPECT_EQ(p->windows().at(1).background.at(150, 50), (render::Rgba{40, 40, 48, 255}));

    std::vector<std::string> passed;
    for (const auto& w : p->passedOver()) passed.push_back(std::to_string(w.line) + " " + w.message);
    EXPECT_EQ(passed, (std::vector<std::string>{
                          "15 zorder= in [Window00]", "16 nomenu= in [Window00]", "17 window_pos= in [Window00]",
                          "18 window_size= in [Window00]", "25 htmlgauge00= in [Window00]", "30 child_3d= in [Window01]",
                          "33 section [VCockpit01] (the bench draws [WindowNN] sections)",
                          "40 section [Views] (the bench draws [WindowNN] sections)",
                          "43 section [Color] (the bench draws [WindowNN] sections)",
                          "46 section [Default View] (the bench draws [WindowNN] sections)"}));
  }
  {
    const panel::Config c = panel::Document::Read((fs::path(PANEL_CORPUS) / "semicolon_comments.cfg").string()).parse();
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.sizeMmH, 250);
    EXPECT_EQ(w.positionCode, 7);
    EXPECT_EQ(w.ident, "MAIN;PANEL");
    ASSERT_EQ(w.gauges.size(), 4u);
    EXPECT_EQ(w.gauges[0].w, 130);
    EXPECT_EQ(w.gauges[1].h, 136);
    EXPECT_EQ(w.gauges[2].parameter, "FO;1");
    EXPECT_EQ(w.gauges[3].y, 10);
  }
  {
    // What the editor lists: every window, the hidden one too, with its keys.
    const panel::Config c = panel::Document::Read((fs::path(PANEL_CORPUS) / "hidden_and_colour.cfg").string()).parse();
    ASSERT_EQ(c.windows.size(), 3u);
    EXPECT_FALSE(c.windows[1].visible);
    EXPECT_EQ(c.windows[1].title, "Radio stack");
    EXPECT_EQ(c.windows[1].ident, "RADIO");
    EXPECT_EQ(c.windows[1].file, "quad.bmp");
    EXPECT_EQ(c.windows[2].file, "");
    EXPECT_EQ(c.windows[2].backgroundColor, (render::Rgba{16, 24, 32, 255}));
    EXPECT_EQ(c.windows[2].positionCode, 2);
    const Aircraft a("hidden_and_colour.cfg");
    auto p = panel::Panel::Load(a.cfg.string(), a.gauges.string());
    EXPECT_EQ(p->windows().at(2).background.at(5, 5), (render::Rgba{16, 24, 32, 255}));
  }
  {
    // A gauge wholly outside its window is advice, told apart from the warnings of a fault.
    for (const char* file : {"outside.cfg", "nothing_loads.cfg"}) {
      const Aircraft a(file);
      auto p = panel::Panel::Load(a.cfg.string(), a.gauges.string());
      ASSERT_FALSE(p->warnings().empty());
      for (const panel::Warning& w : p->warnings())
        EXPECT_EQ(w.kind == panel::WarningKind::kGaugeOutside, w.message.find("lies wholly outside") != std::string::npos) << w.text();
    }
  }
  {
    const Aircraft a("bom_noeol.cfg");
    auto p = panel::Panel::Load(a.cfg.string(), a.gauges.string());
    EXPECT_EQ(p->windows().at(0).sizeMmH, 100);  // size_mm=200 on a 200 x 100 bitmap
    EXPECT_EQ(p->windows().at(0).gauges.at(0).w, 100);  // the quadrant's 100 mm at 1 pixel a mm
  }
  {
    const Aircraft a("plain_windows.cfg");
    auto p = panel::Panel::Load(a.cfg.string(), a.gauges.string());
    EXPECT_EQ(p->windows().at(0).background.at(5, 5), (render::Rgba{0, 64, 0, 255}));
    EXPECT_EQ(p->windows().at(1).background.at(5, 5), (render::Rgba{0, 0, 0, 255}));  // black when absent
    EXPECT_EQ(p->windows().at(1).sizeMmH, 75);  // 300 mm over 600 x 150 pixels
  }
}

TEST(PanelCorpus, FailuresAreOneLineNamingThePathAndWriteNoPicture) {
  const Aircraft a("twin_lf.cfg");
  const std::string png = (a.dir / "x.png").string();
  const std::string missing = (a.dir / "no-gauges").string();
  const std::string module = (a.gauges / "ap_switch.gau").string();
  struct Case {
    std::vector<std::string> args;
    const char* path;  // named once, at the start
    const char* why;
  };
  const Case cases[] = {
      {{a.cfg.string(), "--gauges", missing, "-o", png}, missing.c_str(), "no such folder (given as --gauges)"},
      {{a.cfg.string(), "--gauges", module, "-o", png}, module.c_str(), "not a folder"},
      {{module, "--gauges", a.gauges.string(), "-o", png}, module.c_str(), "not a text file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    std::ostringstream out;
    try {
      cli::Run("panel", k.args, out);
      FAIL() << out.str();
    } catch (const cli::UsageError& e) {
      FAIL() << e.what();
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(std::string(k.path) + ": ", 0), 0u) << message;
      EXPECT_EQ(message.find(k.path, 1), std::string::npos) << message;
      EXPECT_NE(message.find(k.why), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(fs::exists(png));
  }
}

}  // namespace
