// `gaugebench install` into a fake simulator folder built in a temporary directory, with a
// panel.cfg written the way real ones are (`;` and `//` comments, CR LF, tabs and spaces around
// `=` and commas, a Latin-1 byte, other windows and sections, folder and file names in other
// letter cases): exactly the added lines at the sample panel's sizes, the module copies and
// backups, idempotence, the dry run, gauges already listed in other forms, no room, a window
// without a bitmap, and bad use. The corpus and the hostile cases are in tests/install.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "bmp_file.h"
#include "cli/commands.h"
#include "deliverables.h"
#include "gauges.h"
#include "panel/panel.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;

// The modules install brings: the release's deliverables.
const std::vector<std::string> kModules = testing_support::Deliverables();
const std::set<std::string> kModuleSet(kModules.begin(), kModules.end());

using sim_fixture::Read;
using sim_fixture::Write;
using sim_fixture::WriteGreyBmp;

// The main window: a 1024 x 768 background for 480 mm, the scale of our sample panel, with three
// gauges we do not have in its top left corner; an overhead window with no bitmap.
const std::string kPanel =
    "; Twin Hauler panel \xA9 1998\r\n"
    "// edited by hand\r\n"
    "[Window Titles]\r\n"
    "Window00=Main Panel\r\n"
    "Window01=Overhead\r\n"
    "\r\n"
    "[Window00]\r\n"
    "file=Main.bmp\r\n"
    "size_mm=480,360\r\n"
    "position=7\r\n"
    "visible=1\r\n"
    "ident=MAIN_PANEL\r\n"
    "\r\n"
    "gauge00=Other!Airspeed,\t10, 10, 120\r\n"
    "gauge01 = Other!Altimeter,  140 ,10,120\r\n"
    "gauge03=Other!Clock, 10, 200, 80  // there is no 02\r\n"
    "\r\n"
    "[Window01]\r\n"
    "size_mm=1200,800\r\n"
    "gauge00=Other!Fuel, 0, 0, 60\r\n"
    "\r\n"
    "[VCockpit01]\r\n"
    "texture=$main\r\n"
    "gauge00=Other!Airspeed, 0,0,100,100\r\n";
const std::string kLastGaugeLine = "gauge03=Other!Clock, 10, 200, 80  // there is no 02\r\n";

// SIM/GAUGES holds a foreign module, an rpm_gauge with other bytes (and an older backup of one),
// and our quadrant already; the aircraft's folders are named in other letter cases than asked.
// The modules installed are the deliverables' alone, copied to a folder of their own.
class InstallCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = root_ / "Sim";
    gauges_ = sim_ / "GAUGES";
    cfg_ = sim_ / "aircraft" / "Twin Hauler" / "panel" / "PANEL.CFG";
    Write(cfg_, kPanel);
    WriteGreyBmp(cfg_.parent_path() / "main.bmp", 1024, 768);
    Write(gauges_ / "Other.gau", "not ours");
    Write(gauges_ / "RPM_GAUGE.GAU", "an rpm gauge of someone else's");
    Write(gauges_ / "rpm_gauge.gau.bak", "an older backup");
    fs::copy_file(testing_support::GaugePath("quadrant"), gauges_ / "quadrant.gau");
    release_ = testing_support::CopyDeliverables(root_ / "release").string();
  }
  // Runs install with the deliverables; returns its output.
  std::string Install(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--sim", sim_.string(), "--aircraft", "twin hauler", "--gauges", release_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::ostringstream out;
    EXPECT_EQ(cli::Run("install", args, out), 0);
    return out.str();
  }

  // Every file under the fake simulator and its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file()) files[e.path().lexically_relative(root_).string()] = Read(e.path());
    return files;
  }

  sim_fixture::TempDir dir_{"install_test"};
  fs::path root_ = dir_.path(), sim_, gauges_, cfg_;
  std::string release_;
};

struct Added {
  int number, x, y;
  std::string module, gauge;
  std::optional<int> width;
};

// The lines install put into panel.cfg: `after` must be `before` with one block of whole lines
// inserted right after `anchor`, and every line of that block a gauge line.
std::vector<Added> AddedLines(const std::string& before, const std::string& after, const std::string& anchor) {
  const size_t at = before.find(anchor);
  EXPECT_NE(at, std::string::npos);
  const size_t cut = at + anchor.size();
  EXPECT_GT(after.size(), before.size());
  EXPECT_EQ(after.substr(0, cut), before.substr(0, cut));
  EXPECT_EQ(after.substr(after.size() - (before.size() - cut)), before.substr(cut));
  const std::string block = after.substr(cut, after.size() - before.size());
  static const std::regex line(R"(gauge(\d\d)=([a-z_]+)!([^,\r\n]+), *(-?\d+), *(-?\d+)(?:, *(\d+))?\r\n)");
  std::vector<Added> added;
  auto it = std::sregex_iterator(block.begin(), block.end(), line);
  size_t covered = 0;
  for (; it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    EXPECT_EQ(static_cast<size_t>(m.position(0)), covered) << "not a gauge line in the added block:\n" << block;
    covered = m.position(0) + m.length(0);
    added.push_back({std::stoi(m[1]), std::stoi(m[4]), std::stoi(m[5]), m[2], m[3],
                     m[6].matched ? std::optional<int>(std::stoi(m[6])) : std::nullopt});
  }
  EXPECT_EQ(covered, block.size()) << "not a gauge line in the added block:\n" << block;
  return added;
}

TEST_F(InstallCommand, AddsExactlyOurGaugeLinesCopiesTheModulesAndKeepsBackups) {
  const auto before = Snapshot();
  const std::string out = Install();

  // panel.cfg: the old bytes with a line for each deliverable after the window's last gauge line,
  // numbered on from its highest, named module!gauge, each as wide as on the sample panel (same
  // scale here).
  const std::string cfg = Read(cfg_);
  const auto added = AddedLines(kPanel, cfg, kLastGaugeLine);
  ASSERT_EQ(added.size(), kModules.size()) << cfg;
  const std::map<std::string, int> widths = testing_support::SampleWidths(SAMPLE_PANEL);
  std::set<std::string> modules;
  for (size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(added[i].number, 4 + static_cast<int>(i));
    modules.insert(added[i].module);
    EXPECT_EQ(added[i].width, widths.at(added[i].module)) << added[i].module;
  }
  EXPECT_EQ(modules, kModuleSet);
  EXPECT_EQ(Read(cfg_.string() + ".bak"), kPanel);
  EXPECT_NE(out.find("window [Window00] Main Panel: the main panel (ident=MAIN_PANEL)"), std::string::npos) << out;

  // The modules: ours, byte for byte; the different RPM_GAUGE.GAU replaced under its own name and
  // kept at the first free backup name, the older backup and the foreign module untouched; the
  // identical quadrant not backed up.
  for (const std::string& m : kModules) {
    const fs::path at = m == "rpm_gauge" ? gauges_ / "RPM_GAUGE.GAU" : gauges_ / (m + ".gau");
    EXPECT_TRUE(Read(at) == Read(testing_support::GaugePath(m))) << m;
  }
  EXPECT_EQ(Read(gauges_ / "RPM_GAUGE.GAU.bak2"), "an rpm gauge of someone else's");
  EXPECT_NE(out.find("RPM_GAUGE.GAU.bak2"), std::string::npos) << out;
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(gauges_)) files.insert(e.path().filename().string());
  std::set<std::string> expected{"Other.gau", "RPM_GAUGE.GAU", "RPM_GAUGE.GAU.bak2", "rpm_gauge.gau.bak"};
  for (const std::string& m : kModules)
    if (m != "rpm_gauge") expected.insert(m + ".gau");
  EXPECT_EQ(files, expected);
  auto after = Snapshot();
  for (const auto& [path, bytes] : before) {
    if (path.find("GAUGES") == std::string::npos && path.find("PANEL.CFG") == std::string::npos) {
      EXPECT_TRUE(after[path] == bytes) << path;
    }
  }
  EXPECT_EQ(after["Sim/GAUGES/Other.gau"], "not ours");
  EXPECT_EQ(after["Sim/GAUGES/rpm_gauge.gau.bak"], "an older backup");
  EXPECT_TRUE(after.count("Sim/aircraft/Twin Hauler/panel/gaugebench-install.txt"));

  // On the panel as the reader lays it out: every one added loads, inside the background, and no
  // two gauges of the window overlap.
  const auto panel = panel::Panel::Load(cfg_.string(), gauges_.string());
  const panel::Window& main = panel->windows().at(0);
  ASSERT_EQ(main.gauges.size(), 3 + kModules.size());
  for (size_t i = 0; i < main.gauges.size(); ++i) {
    const panel::Placement& a = main.gauges[i];
    if (i >= 3) {
      EXPECT_TRUE(a.module) << a.name << ": " << a.error;
      EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= 1024 && a.y + a.h <= 768) << a.name;
    }
    for (size_t j = 0; j < i; ++j) {
      const panel::Placement& b = main.gauges[j];
      EXPECT_FALSE(a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) << a.name << " covers " << b.name;
    }
  }
  std::ostringstream shown;
  cli::Run("panel", {cfg_.string(), "--gauges", gauges_.string(), "-o", (root_ / "panel.png").string()}, shown);
  const std::string loadedOfAll = std::to_string(kModules.size()) + " of " + std::to_string(3 + kModules.size()) + " gauges";
  EXPECT_NE(shown.str().find("[Window00] Main Panel, " + loadedOfAll), std::string::npos) << shown.str();
}

TEST_F(InstallCommand, ASecondRunChangesNothing) {
  Install();
  const auto once = Snapshot();
  const std::string out = Install();
  EXPECT_EQ(Snapshot(), once);
  EXPECT_NE(out.find("nothing to add"), std::string::npos) << out;
  size_t listed = 0;
  for (size_t at = out.find("already listed"); at != std::string::npos; at = out.find("already listed", at + 1)) ++listed;
  EXPECT_EQ(listed, kModules.size()) << out;
}

TEST_F(InstallCommand, DryRunChangesNothingAndShowsWhatTheRunDoes) {
  const auto before = Snapshot();
  const std::string dry = Install({"--dry-run"});
  EXPECT_EQ(Snapshot(), before);
  EXPECT_NE(dry.find("dry run: nothing was changed"), std::string::npos) << dry;
  EXPECT_NE(dry.find("would be kept as RPM_GAUGE.GAU.bak2"), std::string::npos) << dry;

  const std::string real = Install();
  auto lines = [](const std::string& text, const std::string& marker) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (const size_t at = l.find(marker); at != std::string::npos) found.push_back(l.substr(at + marker.size()));
    return found;
  };
  const auto wouldAdd = lines(dry, "would add: ");
  EXPECT_EQ(wouldAdd.size(), kModules.size()) << dry;
  EXPECT_EQ(wouldAdd, lines(real, "  add: ")) << dry << real;
}

// A gauge listed by module and gauge name in any form and letter case is not added again; a line
// whose gauge name belongs to another module names neither.
TEST_F(InstallCommand, GaugesAlreadyListedInAnyFormAreNotAddedAgain) {
  const std::string cfg =
      "[Window00]\r\n"
      "file=main.bmp\r\n"
      "size_mm=480,360\r\n"
      "gauge00=MARKER_LIGHTS_A!zaf-m8v-omi-lights2-v1s, 700, 600\r\n"
      "gauge01=twin\\Rpm_Gauge.GAU!ZAF-M8V-RPM2-V1S, 500, 500\r\n"
      "gauge02=kt7-quad, 0, 600, 342\r\n"
      "gauge03=AP_Switch, 900, 600\r\n"
      "gauge04=cowl_flaps.ZAF-M8V-Cowlflaps-v3s, 0, 0, 300\r\n"
      "gauge05=prop_feather_a!ZAF-M8V-Prop-Feather-v1s, 400, 0\r\n";
  Write(cfg_, cfg);
  Install();
  std::set<std::string> modules;
  for (const Added& a : AddedLines(cfg, Read(cfg_), "400, 0\r\n")) modules.insert(a.module);
  std::set<std::string> missing = kModuleSet;
  for (const char* listed : {"marker_lights_a", "rpm_gauge", "quadrant", "ap_switch", "cowl_flaps"}) missing.erase(listed);
  EXPECT_EQ(modules, missing);
}

// Refusals change nothing and say what to do instead: a window asked for that is too small for
// the gauges even at two thirds of their size, an --at that leaves the window, a window without a
// bitmap in see-through black unless --at says where.
TEST_F(InstallCommand, WhatCannotBePlacedIsRefusedWithTheWayOut) {
  // 300 x 200 pixels: room for the small gauges, not for the dials.
  std::string cfg = kPanel;
  cfg.replace(cfg.find("size_mm=480,360"), 15, "size_mm=140,94");
  Write(cfg_, cfg);
  WriteGreyBmp(cfg_.parent_path() / "main.bmp", 300, 200);
  const auto before = Snapshot();
  const struct {
    std::vector<std::string> extra;
    std::vector<const char*> says;
  } cases[] = {
      {{"--window", "0"},
       {"has no free solid room for", "67% of the sample panel's size", "--window", "--at X,Y", "gaugebench serve", "nothing was changed"}},
      {{"--at", "1100,-20"}, {"leaves the window (300 x 200)", "nothing was changed"}},
      {{"--window", "1"}, {"(1200 x 800, no bitmap and a see-through colour) has no free solid room", "--at X,Y", "nothing was changed"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--sim", sim_.string(), "--aircraft", "Twin Hauler", "--gauges", release_};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::ostringstream out;
    try {
      cli::Run("install", args, out);
      ADD_FAILURE() << "installed:\n" << out.str();
    } catch (const std::runtime_error& e) {
      for (const char* s : c.says) EXPECT_NE(std::string(e.what()).find(s), std::string::npos) << s << " not in: " << e.what();
    }
    EXPECT_EQ(Snapshot(), before);
  }
}

// A window without a bitmap, placed where --at says at the size --scale gives.
TEST_F(InstallCommand, AnotherWindowWhereAtAndScaleSay) {
  Install({"--window", "1", "--at", "0,100", "--scale", "50"});
  const auto added = AddedLines(kPanel, Read(cfg_), "gauge00=Other!Fuel, 0, 0, 60\r\n");
  ASSERT_EQ(added.size(), kModules.size());
  EXPECT_EQ(added.front().number, 1);
  EXPECT_EQ(added.front().x, 0);
  EXPECT_EQ(added.front().y, 100);
  for (const Added& a : added)
    if (a.module == "quadrant") {
      EXPECT_EQ(a.width, 171);  // half of 342
    }
}

// Installed from a package, the gauges take their sizes from the package's own sample panel
// (Panel/panel.cfg beside its Gauges folder), not from the one the bench was built with.
TEST_F(InstallCommand, APackageFolderBringsItsOwnSamplePanel) {
  const fs::path package = root_ / "package";
  fs::create_directories(package / "Gauges");
  for (const std::string& m : kModules) fs::copy_file(testing_support::GaugePath(m), package / "Gauges" / (m + ".gau"));
  const fs::path sample = fs::path(SAMPLE_PANEL).parent_path();
  std::string cfg = Read(sample / "panel.cfg");
  const std::string cowl = "gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117";
  ASSERT_NE(cfg.find(cowl), std::string::npos);
  cfg.replace(cfg.find(cowl), cowl.size(), "gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 240");
  Write(package / "Panel" / "panel.cfg", cfg);
  fs::copy_file(sample / "background.bmp", package / "Panel" / "background.bmp");
  std::ostringstream out;
  ASSERT_EQ(cli::Run("install", {"--sim", sim_.string(), "--aircraft", "Twin Hauler", "--gauges", (package / "Gauges").string()}, out), 0);
  const auto added = AddedLines(kPanel, Read(cfg_), kLastGaugeLine);
  const auto cowlLine = std::find_if(added.begin(), added.end(), [](const Added& a) { return a.module == "cowl_flaps"; });
  ASSERT_NE(cowlLine, added.end());
  EXPECT_EQ(cowlLine->width, 240);
}

TEST_F(InstallCommand, BadUseChangesNothing) {
  const auto before = Snapshot();
  const std::string sim = sim_.string();
  const struct {
    std::vector<std::string> args;
    bool usage;
    const char* says;
  } cases[] = {
      {{"--aircraft", "Twin Hauler"}, true, "usage"},
      {{"--sim", sim, "--aircraft", "Twin Hauler", "extra"}, true, "extra"},
      {{"--sim", sim, "--aircraft", "Twin Hauler", "--force"}, true, "--force"},
      {{"--sim", sim, "--aircraft", "Twin Hauler", "--window", "x"}, true, "--window"},
      {{"--sim", sim, "--aircraft", "Twin Hauler", "--at", "5"}, true, "--at"},
      {{"--sim", sim, "--aircraft", "Twin Hauler", "--scale", "5"}, true, "--scale"},
      {{"--sim", sim, "--aircraft", "../Twin Hauler"}, false, "is not one folder name"},
      {{"--sim", sim, "--aircraft", "Other Plane"}, false, "Other Plane"},
      {{"--sim", (root_ / "nowhere").string(), "--aircraft", "Twin Hauler"}, false, "nowhere"},
      {{"--sim", sim, "--aircraft", "Twin Hauler", "--window", "7"}, false, "[Window07]"},
      {{"--sim", sim, "--aircraft", "Twin Hauler", "--gauges", (root_ / "none").string()}, false, "none"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "--gauges") == args.end()) args.insert(args.end(), {"--gauges", release_});
    try {
      cli::Run("install", args, out);
      ADD_FAILURE() << "no error for " << c.says;
    } catch (const cli::UsageError& e) {
      EXPECT_TRUE(c.usage) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.usage) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
