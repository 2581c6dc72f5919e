// Installing into panels in the forms real ones take where the main window cannot hold our
// gauges or names its background per screen width: a see-through, colour-only overlay for glass
// displays as the main window, a main window whose background is given only as file_1024=, a main
// window the aircraft's own instruments cover wall to wall. Each install succeeds (in a pop-up
// window of their own where the main window has no room), a second one has nothing to do, the
// panel draws as installed, and uninstall gives every byte back. Then a pop-up changed by hand
// is kept by uninstall until it is as written again, an asked-for window with no room is still
// refused, and Document::removeLines, with which uninstall takes the window's lines back, keeps
// the file's end as it was.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <sstream>

#include "cli/commands.h"
#include "deliverables.h"
#include "gauges.h"
#include "install/install.h"
#include "panel_cfg/document.h"
#include "panel/panel.h"
#include "sim_fixture.h"
#include "text.h"

namespace {

using namespace sim_fixture;
using text::Lower;

constexpr Rgb kPanelGrey{72, 76, 80}, kBlack{0, 0, 0};

struct Bitmap {
  std::string name;
  int w, h;
  Rgb colour;
};

struct Case {
  const char* name;
  std::string cfg;
  std::vector<Bitmap> bitmaps;
  int window;       // where our gauges go
  bool popup;       // a new window, made for them
  const char* says; // in the install's output
};

// A main window covered by twelve 160 x 160 instruments of the aircraft's own.
std::string WallToWall() {
  std::string lines;
  for (int i = 0; i < 12; ++i)
    lines += "gauge" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "=Other!Instrument" + std::to_string(i) + ", " +
             std::to_string(i % 4 * 160) + ", " + std::to_string(i / 4 * 160) + ", 160, 160\r\n";
  return lines;
}

std::vector<Case> Corpus() {
  std::vector<Case> c;
  c.push_back({"glass_overlay",
               "// Glass cockpit: the main window is a see-through overlay for the displays\n"
               "[Window Titles]\nWindow00=Main Panel\nWindow01=Radio Stack\n\n"
               "[Window00]\nsize_mm=1024,768\nBackground_color=0,0,0\nposition=0\nvisible=1\nident=MAIN_PANEL\n"
               "gauge00=Other!PFD, 40, 420, 300, 300\ngauge01=Other!MFD, 684, 420, 300, 300\n\n"
               "[Window01]\nfile=radio.bmp\nsize_mm=300\nvisible=0\nident=RADIO_STACK_PANEL\ngauge00=Other!Com, 0, 0, 300\n\n"
               "[Views]\nVIEW_FORWARD_DIR=10,0,0\n",
               {{"radio.bmp", 300, 200, kPanelGrey}},
               2, true, "no bitmap and a see-through colour) has no free solid room"});
  c.push_back({"file_1024_only",
               "[Window Titles]\r\nWindow00=Main Panel\r\n\r\n"
               "[Window00]\r\nfile_1024=main_1024.bmp\r\nsize_mm=1024\r\nident=MAIN_PANEL\r\n"
               "gauge00=Other!Clock, 10, 10, 120\r\n",
               {{"main_1024.bmp", 1024, 768, kPanelGrey}},
               0, false, "100% of the sample panel's"});
  // No [Window Titles] (made for the pop-up, and taken away again) and no line end at the end.
  c.push_back({"wall_to_wall",
               "[Window00]\r\nfile=main.bmp\r\nsize_mm=640\r\nident=MAIN_PANEL\r\n" + WallToWall() + "\r\n\r\n"
               "[VCockpit01]\r\nsize_mm=256,256\r\ntexture=$panel\r\ngauge00=Other!Clock, 0, 0, 100, 100",
               {{"main.bmp", 640, 480, kPanelGrey}},
               1, true, "has no free solid room"});
  return c;
}

std::string RunCommand(const std::string& command, const std::vector<std::string>& args) {
  std::ostringstream out;
  EXPECT_EQ(cli::Run(command, args, out), 0) << out.str();
  return out.str();
}

const panel::WindowConfig* Find(const panel::Config& c, int number) {
  for (const panel::WindowConfig& w : c.windows)
    if (w.number == number) return &w;
  return nullptr;
}

TEST(InstallRealPanels, EachInstallSucceedsDrawsAndIsTakenBackByteForByte) {
  const auto sampleWidths = testing_support::SampleWidths(SAMPLE_PANEL);
  TempDir release("install_release");
  const std::string modules = testing_support::CopyDeliverables(release.path() / "Gauges").string();
  for (const Case& c : Corpus()) {
    SCOPED_TRACE(c.name);
    TempDir dir("install_real");
    const fs::path sim = dir.path() / "Sim", panelDir = sim / "Aircraft" / "Twin" / "Panel", cfg = panelDir / "panel.cfg";
    Write(cfg, c.cfg);
    for (const Bitmap& b : c.bitmaps) WriteBmp(panelDir / b.name, b.w, b.h, b.colour);
    fs::create_directories(sim / "Gauges");
    const auto before = Snapshot(dir.path());
    const std::vector<std::string> args = {"--sim", sim.string(), "--aircraft", "Twin", "--gauges", modules, "--sample", SAMPLE_PANEL};

    // A dry run says the same and changes nothing.
    std::vector<std::string> dry = args;
    dry.push_back("--dry-run");
    const std::string planned = RunCommand("install", dry);
    EXPECT_NE(planned.find(c.says), std::string::npos) << planned;
    EXPECT_EQ(Snapshot(dir.path()), before);

    const std::string out = RunCommand("install", args);
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    const std::string section = "[Window0" + std::to_string(c.window) + "]";
    EXPECT_EQ(out.find("pop-up window of their own, " + section + " titled \"Twin Panel Gauges\"") != std::string::npos, c.popup) << out;

    const panel::Config config = panel::Document::Read(cfg.string()).parse();
    EXPECT_TRUE(config.warnings.empty()) << config.warnings.front().text();
    const panel::WindowConfig* w = Find(config, c.window);
    ASSERT_NE(w, nullptr);
    const auto loaded = panel::Panel::Load(cfg.string(), (sim / "Gauges").string());
    const panel::Window* drawn = nullptr;
    for (const panel::Window& lw : loaded->windows())
      if (lw.number == c.window) drawn = &lw;
    ASSERT_NE(drawn, nullptr);
    for (const panel::Warning& warning : loaded->warnings())
      EXPECT_EQ(warning.message.find("background"), std::string::npos) << warning.text();
    if (c.popup) {
      // Its own solid colour at a size holding every gauge, hidden, titled, with an ident no other
      // window has.
      EXPECT_EQ(w->title, "Twin Panel Gauges");
      EXPECT_FALSE(w->visible);
      EXPECT_TRUE(w->file.empty());
      ASSERT_TRUE(w->backgroundColor && w->sizeMmW && w->sizeMmH);
      EXPECT_NE(w->backgroundColor->r + w->backgroundColor->g + w->backgroundColor->b, 0);
      EXPECT_FALSE(w->ident.empty());
      for (const panel::WindowConfig& other : config.windows)
        if (other.number != w->number) {
          EXPECT_NE(Lower(other.ident), Lower(w->ident));
        }
      EXPECT_EQ(drawn->background.width, *w->sizeMmW);
      EXPECT_EQ(drawn->background.height, *w->sizeMmH);
    } else {
      // The file_1024= bitmap, drawn as the window's background.
      EXPECT_EQ(w->fileKey, "file_1024");
      EXPECT_EQ(drawn->background.width, 1024);
      EXPECT_EQ(drawn->background.height, 768);
      const render::Rgba px = drawn->background.pixels[768 / 2 * 1024 + 512];
      EXPECT_EQ((std::array<int, 3>{px.r, px.g, px.b}), (std::array<int, 3>{kPanelGrey.r, kPanelGrey.g, kPanelGrey.b}));
    }
    // Every deliverable, inside the window, over no other gauge, at the sample panel's widths in a
    // pop-up.
    int ours = 0;
    for (size_t i = 0; i < drawn->gauges.size(); ++i) {
      const panel::Placement& p = drawn->gauges[i];
      if (!p.module || p.name.rfind("Other!", 0) == 0) continue;
      ++ours;
      EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x + p.w <= drawn->background.width && p.y + p.h <= drawn->background.height) << p.name;
      if (c.popup) {
        EXPECT_EQ(p.w, sampleWidths.at(Lower(fs::path(p.module->path()).stem().string()))) << p.name;
      }
      for (size_t k = 0; k < i; ++k) {
        const panel::Placement& q = drawn->gauges[k];
        EXPECT_FALSE(p.x < q.x + q.w && q.x < p.x + p.w && p.y < q.y + q.h && q.y < p.y + p.h) << p.name << " covers " << q.name;
      }
    }
    EXPECT_EQ(ours, static_cast<int>(testing_support::Deliverables().size()));

    // Again: nothing to do, not a second pop-up. Then uninstall: every byte as it was.
    const auto once = Snapshot(dir.path());
    EXPECT_NE(RunCommand("install", args).find("nothing to do"), std::string::npos);
    EXPECT_EQ(Snapshot(dir.path()), once) << Differences(once, Snapshot(dir.path()));
    const std::string removed = RunCommand("uninstall", {"--sim", sim.string(), "--aircraft", "Twin"});
    EXPECT_EQ(removed.find("pop-up window " + section + " and its title") != std::string::npos, c.popup) << removed;
    EXPECT_EQ(Snapshot(dir.path()), before) << Differences(before, Snapshot(dir.path())) << Read(cfg);
  }
}

class PopupByHand : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(cfg_, Corpus().front().cfg);
    WriteBmp(cfg_.parent_path() / "radio.bmp", 300, 200, kPanelGrey);
    fs::create_directories(sim_ / "Gauges");
    ours_ = dir_.path() / "ours";
    fs::create_directories(ours_);
    for (const char* m : {"rpm_gauge", "manifold_gauge"}) fs::copy_file(testing_support::GaugePath(m), ours_ / (std::string(m) + ".gau"));
  }
  install::InstallOptions Options() const {
    install::InstallOptions o;
    o.sim = sim_.string(), o.aircraft = "Twin", o.gauges = ours_.string(), o.sample = SAMPLE_PANEL;
    return o;
  }
  std::string Uninstall() {
    std::ostringstream out;
    EXPECT_EQ(install::Uninstall({sim_.string(), "Twin", false}, out), 0);
    return out.str();
  }

  TempDir dir_{"install_popup"};
  fs::path sim_ = dir_.path() / "Sim", cfg_ = sim_ / "Aircraft" / "Twin" / "Panel" / "panel.cfg", ours_;
};

// Each change the user may make to the pop-up keeps it (and its record) through uninstall, the
// change named; once the change is undone, the next uninstall takes the window back.
TEST_F(PopupByHand, AChangedPopupStaysUntilItIsAsWrittenAgain) {
  using Edit = std::function<void(panel::Document&, const panel::WindowConfig& asWritten)>;
  const struct {
    const char* change;
    Edit edit, undo;
    const char* why;
  } cases[] = {
      {"a gauge of the user's own", [](panel::Document& d, auto&) { d.add(2, "Other!Clock", {4, 200, 50, std::nullopt}); },
       [](panel::Document& d, auto&) { d.remove(2, 2); }, "it lists 1 gauge line the install did not add"},
      {"another size", [](panel::Document& d, auto&) { d.setSizeMm(2, 600, 300); },
       [](panel::Document& d, const panel::WindowConfig& w) { d.setSizeMm(2, *w.sizeMmW, w.sizeMmH); }, "not all there as written"},
      {"another title", [](panel::Document& d, auto&) { d.setTitle(2, "Engines"); },
       [](panel::Document& d, const panel::WindowConfig& w) { d.setTitle(2, w.title); }, "not all there as written"},
      {"a key added to its section", [](panel::Document& d, auto&) { d.setFile(2, "engines.bmp"); },
       [](panel::Document& d, auto&) { d.removeWindowKey(2, "file"); }, "was added to its section since"},
  };
  const std::string original = Read(cfg_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    std::ostringstream out;
    ASSERT_EQ(install::Install(Options(), out), 0);
    panel::Document doc = panel::Document::Read(cfg_.string());
    const panel::Config written = doc.parse();
    ASSERT_NE(Find(written, 2), nullptr);
    c.edit(doc, *Find(written, 2));
    doc.save(cfg_.string(), false);

    const std::string kept = Uninstall();
    EXPECT_NE(kept.find("left as it is: the pop-up window [Window02]"), std::string::npos) << kept;
    EXPECT_NE(kept.find(c.why), std::string::npos) << kept;
    EXPECT_NE(Find(panel::Document::Read(cfg_.string()).parse(), 2), nullptr);

    // Put back as install wrote it (less the gauge lines it added, gone by now): taken back.
    panel::Document back = panel::Document::Read(cfg_.string());
    c.undo(back, *Find(written, 2));
    back.save(cfg_.string(), false);
    const std::string gone = Uninstall();
    EXPECT_NE(gone.find("remove: the pop-up window [Window02] and its title"), std::string::npos) << gone;
    EXPECT_EQ(Read(cfg_), original);
    EXPECT_FALSE(fs::exists(cfg_.parent_path() / "gaugebench-install.txt"));
    EXPECT_FALSE(fs::exists(cfg_.parent_path() / "panel.cfg.bak"));
  }
}

TEST_F(PopupByHand, AnAskedForWindowWithoutRoomIsStillRefused) {
  install::InstallOptions o = Options();
  o.window = 0;
  const auto before = Snapshot(dir_.path());
  std::ostringstream out;
  try {
    install::Install(o, out);
    ADD_FAILURE() << out.str();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("leave --window out for a pop-up window of their own"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("nothing was changed"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

// Lines taken out by number: whatever comes to stand last keeps the file's final state.
TEST(PanelDocumentLines, RemovingLinesKeepsEveryOtherByteAndTheFileEnd) {
  const struct {
    const char* bytes;
    std::vector<int> lines;
    const char* left;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", {2}, "a\r\nc\r\n"},
      {"a\nb\nc", {3}, "a\nb"},
      {"a\nb\nc", {2, 3}, "a"},
      {"\xEF\xBB\xBF" "a\nb\n", {1}, "\xEF\xBB\xBF" "b\n"},
  };
  for (const auto& c : cases) {
    panel::Document d = panel::Document::FromBytes(c.bytes, "t.cfg");
    d.removeLines(c.lines);
    EXPECT_EQ(d.bytes(), c.left) << c.bytes;
  }
  panel::Document d = panel::Document::FromBytes("a\n", "t.cfg");
  EXPECT_THROW(d.removeLines({2}), std::invalid_argument);
  EXPECT_EQ(d.bytes(), "a\n");
}

}  // namespace
