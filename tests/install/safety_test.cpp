// Install and uninstall under hostile and failing conditions: two installs and their backups, a
// failure injected at every step, links at every name the bench writes, aircraft names that leave
// the Aircraft folder, a folder in the way, two runs at once, --at honoured or refused, an
// unreadable background, lines edited by hand and modules other aircraft still use.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include "cli/commands.h"
#include "files/user_file.h"
#include "gauges.h"
#include "install/install.h"
#include "panel_cfg/document.h"
#include "scratch_sim.h"
#include "sim_fixture.h"

extern char** environ;

namespace {

using namespace sim_fixture;

const std::string& kPanel = kTwoWindowPanel;

// Sim/Aircraft/Twin/Panel with a main window (a windshield band on top) and an overhead window;
// Sim/Gauges holds someone else's module, an rpm_gauge that is not ours and the user's own backup
// of one. Ours are three modules, in a folder of their own.
class InstallSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing_support::ScratchSim sim(dir_.path(), kPanel);
    sim_ = sim.sim, panel_ = sim.panel, cfg_ = sim.cfg, ours_ = sim.ours;
    Write(sim_ / "Gauges" / "Other.gau", "not ours");
    Write(sim_ / "Gauges" / "RPM_GAUGE.GAU", "an rpm gauge of someone else's");
    Write(sim_ / "Gauges" / "rpm_gauge.gau.bak", "the user's own backup");
    outside_ = dir_.path() / "outside.txt";
    Write(outside_, "a file outside the panel and Gauges folders");
  }
  void TearDown() override { files::SetFaultHook({}); }

  install::InstallOptions Options(std::optional<int> window = std::nullopt) const {
    install::InstallOptions o;
    o.sim = sim_.string(), o.aircraft = "Twin", o.gauges = ours_.string(), o.sample = SAMPLE_PANEL, o.window = window;
    return o;
  }
  std::string Install(const install::InstallOptions& o) {
    std::ostringstream out;
    EXPECT_EQ(install::Install(o, out), 0);
    return out.str();
  }
  // The error of a run that must fail, with nothing changed under the temporary folder.
  std::string Refused(const install::InstallOptions& o) {
    const auto before = Snapshot(dir_.path());
    std::ostringstream out;
    std::string why;
    try {
      install::Install(o, out);
      ADD_FAILURE() << "installed:\n" << out.str();
    } catch (const std::runtime_error& e) {
      why = e.what();
    }
    EXPECT_EQ(Snapshot(dir_.path()), before) << why << "\n" << Differences(before, Snapshot(dir_.path()));
    return why;
  }
  std::string Uninstall() {
    std::ostringstream out;
    EXPECT_EQ(install::Uninstall({sim_.string(), "Twin", false}, out), 0);
    return out.str();
  }

  // `gaugebench install` of our modules as a process of its own, its output thrown away.
  pid_t Spawn(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {GAUGEBENCH_BIN, "install", "--sim", sim_.string(), "--aircraft", "Twin", "--gauges", ours_.string(),
                                     "--sample", SAMPLE_PANEL};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  TempDir dir_{"install_safety"};
  fs::path sim_, panel_, cfg_, ours_, outside_;
};

TEST_F(InstallSafety, TwoInstallsKeepTheFirstOriginalAndUninstallGivesTheFolderBack) {
  const auto before = Snapshot(dir_.path());
  Install(Options());
  const std::string afterFirst = Read(cfg_);
  Install(Options(1));
  EXPECT_EQ(Read(panel_ / "panel.cfg.bak"), kPanel);
  EXPECT_EQ(Read(panel_ / "panel.cfg.bak2"), afterFirst);
  EXPECT_EQ(Read(sim_ / "Gauges" / "rpm_gauge.gau.bak"), "the user's own backup");
  EXPECT_EQ(Read(sim_ / "Gauges" / "RPM_GAUGE.GAU.bak2"), "an rpm gauge of someone else's");
  EXPECT_EQ(Read(sim_ / "Gauges" / "RPM_GAUGE.GAU"), Read(ours_ / "rpm_gauge.gau"));
  const std::string record = Read(panel_ / "gaugebench-install.txt");
  EXPECT_NE(record.find("[Window00]\tgauge01"), std::string::npos) << record;
  EXPECT_NE(record.find("[Window01]\tgauge01"), std::string::npos) << record;
  Uninstall();
  EXPECT_EQ(Snapshot(dir_.path()), before) << Differences(before, Snapshot(dir_.path()));
}

// An install stopped after it kept a module it replaces but before its own took the name: the
// old module is still in place and its kept copy is a spare, which uninstall takes away.
TEST_F(InstallSafety, UninstallTakesAwayTheSpareCopyOfAModuleNeverReplaced) {
  const auto before = Snapshot(dir_.path());
  Install(Options());
  ASSERT_EQ(Read(sim_ / "Gauges" / "RPM_GAUGE.GAU.bak2"), "an rpm gauge of someone else's");
  Write(sim_ / "Gauges" / "RPM_GAUGE.GAU", "an rpm gauge of someone else's");
  Uninstall();
  EXPECT_EQ(Snapshot(dir_.path()), before) << Differences(before, Snapshot(dir_.path()));
}

// Every step that changes a file failing in turn (a full disk): the install says so with the
// system's reason and leaves the folder as it was; then an uninstall stopped at each of its steps
// is finished by the next one.
TEST_F(InstallSafety, AFailureAtEachStepLeavesTheFolderAsItWas) {
  const auto before = Snapshot(dir_.path());
  int steps = 0;
  for (int failAt = 1;; ++failAt) {
    SCOPED_TRACE("failing step " + std::to_string(failAt));
    int count = 0;
    files::SetFaultHook([&](files::Step, const std::string&) { return ++count == failAt ? ENOSPC : 0; });
    std::ostringstream out;
    try {
      install::Install(Options(), out);
      files::SetFaultHook({});
      steps = failAt - 1;
      break;
    } catch (const std::runtime_error& e) {
      files::SetFaultHook({});
      EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
      EXPECT_EQ(Snapshot(dir_.path()), before) << e.what() << "\n" << Differences(before, Snapshot(dir_.path()));
    }
    ASSERT_LT(failAt, 200);
  }
  EXPECT_GE(steps, 8);  // temporaries, writes, syncs, links, renames of 3 modules, panel.cfg and the record
  const auto installed = Snapshot(dir_.path());
  for (int failAt = 1; failAt < 40; ++failAt) {
    SCOPED_TRACE("uninstall failing step " + std::to_string(failAt));
    int count = 0;
    files::SetFaultHook([&](files::Step, const std::string&) { return ++count == failAt ? EACCES : 0; });
    std::ostringstream out;
    bool failed = false;
    try {
      install::Uninstall({sim_.string(), "Twin", false}, out);
    } catch (const std::runtime_error& e) {
      failed = true;
      EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
    }
    files::SetFaultHook({});
    if (failed) Uninstall();
    EXPECT_EQ(Snapshot(dir_.path()), before) << Differences(before, Snapshot(dir_.path()));
    if (!failed) break;
    Install(Options());
    ASSERT_EQ(Snapshot(dir_.path()).size(), installed.size());
  }
}

TEST_F(InstallSafety, LinksAtTheNamesTheBenchWritesAreNeverFollowed) {
  // A link where a backup would go: passed over for the next free name.
  fs::create_symlink(outside_, panel_ / "panel.cfg.bak");
  Install(Options());
  EXPECT_EQ(Read(outside_), "a file outside the panel and Gauges folders");
  EXPECT_TRUE(fs::is_symlink(panel_ / "panel.cfg.bak"));
  EXPECT_EQ(Read(panel_ / "panel.cfg.bak2"), kPanel);
  Uninstall();
  EXPECT_EQ(Read(cfg_), kPanel);

  // A link at a module's name, or at the record's: refused before anything changes.
  fs::create_symlink(outside_, sim_ / "Gauges" / "ap_switch.gau");
  EXPECT_NE(Refused(Options()).find("a link is in the way"), std::string::npos);
  fs::remove(sim_ / "Gauges" / "ap_switch.gau");
  fs::create_symlink(outside_, panel_ / "gaugebench-install.txt");
  EXPECT_NE(Refused(Options()).find("gaugebench-install.txt"), std::string::npos);
  EXPECT_EQ(Read(outside_), "a file outside the panel and Gauges folders");
}

TEST_F(InstallSafety, APanelCfgThatIsALinkStaysALinkAndItsTargetIsEdited) {
  Write(dir_.path() / "shared" / "panel.cfg", kPanel);
  testing_support::WriteMainBackground(dir_.path() / "shared" / "main.bmp");
  fs::remove(cfg_);
  fs::create_symlink(dir_.path() / "shared" / "panel.cfg", cfg_);
  const auto before = Snapshot(dir_.path());
  Install(Options());
  EXPECT_TRUE(fs::is_symlink(cfg_));
  EXPECT_NE(Read(dir_.path() / "shared" / "panel.cfg"), kPanel);
  EXPECT_EQ(Read(dir_.path() / "shared" / "panel.cfg.bak"), kPanel);
  Uninstall();
  EXPECT_EQ(Snapshot(dir_.path()), before) << Differences(before, Snapshot(dir_.path()));
}

TEST_F(InstallSafety, TheAircraftIsOneFolderInsideAircraft) {
  Write(dir_.path() / "other" / "Panel" / "panel.cfg", kPanel);
  for (const std::string& name : std::vector<std::string>{"../../other", (dir_.path() / "other").string(), "Twin/../Twin", "..", ""}) {
    SCOPED_TRACE(name);
    install::InstallOptions o = Options();
    o.aircraft = name;
    EXPECT_NE(Refused(o).find("nothing was changed"), std::string::npos);
  }
}

TEST_F(InstallSafety, AFolderInTheWayIsFoundBeforeAnythingChanges) {
  fs::create_directories(sim_ / "Gauges" / "manifold_gauge.gau");
  EXPECT_NE(Refused(Options()).find("a folder is in the way of manifold_gauge.gau"), std::string::npos);
}

// Two installs into one aircraft at once, as separate processes: both lists of lines end up in
// panel.cfg and in the record, and one uninstall takes both back.
TEST_F(InstallSafety, TwoInstallsAtOnceLoseNothing) {
  const auto before = Snapshot(dir_.path());
  auto spawn = [&](const std::string& window) { return Spawn({"--window", window}); };
  const pid_t a = spawn("0"), b = spawn("1");
  for (const pid_t pid : {a, b}) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const panel::Config config = panel::Document::Read(cfg_.string()).parse();
  ASSERT_EQ(config.windows.size(), 2u);
  EXPECT_EQ(config.windows[0].gauges.size(), 4u);
  EXPECT_EQ(config.windows[1].gauges.size(), 4u);
  Uninstall();
  EXPECT_EQ(Snapshot(dir_.path()), before) << Differences(before, Snapshot(dir_.path()));
}

// An install killed at any moment: nothing the user had is lost, and an uninstall afterwards
// gives the folder back byte for byte (the record is written before the first change).
TEST_F(InstallSafety, AnInstallKilledAtAnyMomentIsTakenBackByUninstall) {
  const auto before = Snapshot(dir_.path());
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  ::waitpid(Spawn({}), &status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Uninstall();
  ASSERT_EQ(Snapshot(dir_.path()), before);
  int midway = 0;
  const int tries = 24;
  for (int i = 0; i < tries; ++i) {
    SCOPED_TRACE("try " + std::to_string(i));
    const pid_t pid = Spawn({});
    std::this_thread::sleep_for(whole * (0.6 + 0.5 * i / tries));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // Whatever was there before is still there, whole, under its name or a backup's.
    const auto now = Snapshot(dir_.path());
    for (const auto& [name, bytes] : before) {
      bool kept = now.count(name) && now.at(name) == bytes;
      for (const auto& [other, b] : now) kept = kept || (b == bytes && other.rfind(name + ".bak", 0) == 0);
      if (name.find("RPM_GAUGE.GAU") != std::string::npos)
        for (const auto& [other, b] : now) kept = kept || (b == bytes && other.find("RPM_GAUGE.GAU.bak") != std::string::npos);
      EXPECT_TRUE(kept) << name;
    }
    if (files::Exists((panel_ / "gaugebench-install.txt").string())) {
      midway += Read(cfg_) == kPanel;  // begun, panel.cfg not yet written
      Uninstall();
    } else {
      std::ostringstream out;
      EXPECT_THROW(install::Uninstall({sim_.string(), "Twin", false}, out), std::runtime_error);  // clears what the kill left
    }
    EXPECT_EQ(Snapshot(dir_.path()), before) << Differences(before, Snapshot(dir_.path()));
  }
  std::cout << midway << " of " << tries << " kills came while the install was copying modules\n";
}

TEST_F(InstallSafety, AtIsHonouredOrRefusedNamingTheGauges) {
  const struct {
    std::pair<int, int> at;
    const char* refusal;  // nullptr: honoured
  } cases[] = {
      {{300, 500}, nullptr},
      {{60, 350}, "covers gauge00 Other!Clock"},
      {{900, 700}, "leaves the window (1024 x 768)"},
  };
  for (const auto& c : cases) {
    install::InstallOptions o = Options();
    o.at = c.at;
    if (c.refusal) {
      EXPECT_NE(Refused(o).find(c.refusal), std::string::npos);
      continue;
    }
    const auto before = Snapshot(dir_.path());
    Install(o);
    const panel::Config config = panel::Document::Read(cfg_.string()).parse();
    ASSERT_EQ(config.windows[0].gauges.size(), 4u);
    EXPECT_EQ(config.windows[0].gauges[1].x, 300);
    EXPECT_EQ(config.windows[0].gauges[1].y, 500);
    Uninstall();
    EXPECT_EQ(Snapshot(dir_.path()), before);
  }
}

TEST_F(InstallSafety, AWindowWithoutAReadableBackgroundNeedsAtAndScale) {
  fs::remove(panel_ / "main.bmp");
  EXPECT_NE(Refused(Options()).find("give --at X,Y and --scale PERCENT"), std::string::npos);
  install::InstallOptions o = Options();
  o.at = {300, 500};
  o.scalePercent = 80;
  Install(o);
  const panel::Config config = panel::Document::Read(cfg_.string()).parse();
  ASSERT_EQ(config.windows[0].gauges.size(), 4u);
  EXPECT_EQ(config.windows[0].gauges[1].x, 300);
}

TEST_F(InstallSafety, UninstallLeavesWhatWasEditedOrIsStillUsed) {
  Install(Options());
  // The user moves one added gauge by hand, and another aircraft lists our manifold gauge.
  panel::Document doc = panel::Document::Read(cfg_.string());
  doc.setBox(0, 1, {500, 520, std::nullopt, std::nullopt});
  doc.save(cfg_.string(), false);
  Write(sim_ / "Aircraft" / "Other" / "panel" / "PANEL.CFG", "[Window00]\r\ngauge00=manifold_gauge!ZAF-M8V-Manifold-Pressure2-v1s, 0, 0\r\n");
  const std::string out = Uninstall();
  EXPECT_NE(out.find("edited by hand since"), std::string::npos) << out;
  EXPECT_NE(out.find("manifold_gauge.gau: kept"), std::string::npos) << out;
  const std::string cfg = Read(cfg_);
  EXPECT_NE(cfg.find("gauge01="), std::string::npos);
  EXPECT_EQ(cfg.find("gauge02="), std::string::npos);
  EXPECT_TRUE(fs::exists(sim_ / "Gauges" / "manifold_gauge.gau"));
  EXPECT_FALSE(fs::exists(sim_ / "Gauges" / "ap_switch.gau"));
  EXPECT_EQ(Read(sim_ / "Gauges" / "RPM_GAUGE.GAU"), "an rpm gauge of someone else's");
  // What was left stays in the record.
  const std::string record = Read(panel_ / "gaugebench-install.txt");
  EXPECT_NE(record.find("manifold_gauge.gau"), std::string::npos) << record;
  EXPECT_EQ(record.find("ap_switch.gau"), std::string::npos) << record;
}

TEST_F(InstallSafety, AGaugesFolderThatIsMissingIsMadeAndTakenAwayAgain) {
  fs::remove_all(sim_ / "Gauges");
  const auto before = Snapshot(dir_.path());
  install::InstallOptions dry = Options();
  dry.dryRun = true;
  EXPECT_NE(Install(dry).find("(would be made)"), std::string::npos);
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_NE(Install(Options()).find("(made)"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(sim_ / "Gauges"));
  Uninstall();
  EXPECT_EQ(Snapshot(dir_.path()), before) << Differences(before, Snapshot(dir_.path()));
}

}  // namespace
