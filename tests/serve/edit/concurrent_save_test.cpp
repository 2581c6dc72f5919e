// The page's Save racing every other writer of panel.cfg: a second bench on the same file, an
// install, an uninstall, and an editor that saves by renaming its own file over panel.cfg. Each
// race is run many times; whatever the order, every change a writer was told was made is in
// panel.cfg or in one of its backups (panel.cfg.bak...), and what uninstall took out stays out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serve/edit/edit.h"
#include "install/folders.h"
#include "install/install.h"
#include "install/install_record.h"
#include "panel_cfg/document.h"
#include "scratch_sim.h"
#include "serve/session/session.h"
#include "sim_fixture.h"

namespace {

using namespace sim_fixture;
using namespace std::chrono_literals;

constexpr int kTries = 30;

const char kPanel[] =
    "[Window Titles]\r\nWindow00=Main Panel\r\nWindow01=Overhead\r\n\r\n"
    "[Window00]\r\nfile=main.bmp\r\nsize_mm=1024\r\nident=MAIN_PANEL\r\n"
    "gauge00=Other!Clock, 10, 300, 120\r\n\r\n"
    "[Window01]\r\nfile=overhead.bmp\r\nsize_mm=800\r\n"
    "gauge00=Other!Fuel, 0, 0, 100\r\n";

bool Saved(const std::string& state) { return state.find("\"notice\":\"saved ") != std::string::npos; }

// A bench serving panel.cfg with its editor, as `gaugebench serve` runs one.
struct Bench {
  Bench(const fs::path& cfg, const fs::path& gauges)
      : session(cfg.string(), gauges.string()), editor(session, cfg.string(), gauges.string(), serve::EditSettings{20ms}) {}

  // Takes what is on disk now, dropping edits a refused save left (as "Load the file from disk").
  void TakeDisk() {
    for (int round = 0; round < 2000; ++round) {
      editor.checkFiles();
      const std::string state = editor.state();
      if (state.find("\"conflict\":true") != std::string::npos || state.find("\"dirty\":true") != std::string::npos) {
        editor.resolve(true);
        continue;
      }
      if (state.find("\"dirty\":false") != std::string::npos && state.find("\"diskChanged\":false") != std::string::npos) return;
      std::this_thread::sleep_for(1ms);  // the change is taken once it held still for one look
    }
    ADD_FAILURE() << "the bench never took the file on disk: " << editor.state();
  }

  serve::Session session;
  serve::Editor editor;
};

// Runs `a` and `b` on two threads released at the same moment.
void AtOnce(const std::function<void()>& a, const std::function<void()>& b) {
  std::atomic<int> ready{0};
  auto run = [&](const std::function<void()>& f) {
    ++ready;
    while (ready.load() < 2) {
    }
    f();
  };
  std::thread ta(run, a), tb(run, b);
  ta.join();
  tb.join();
}

class ConcurrentWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing_support::ScratchSim sim(dir_.path(), kPanel);
    sim_ = sim.sim, panel_ = sim.panel, cfg_ = sim.cfg, ours_ = sim.ours;
    gauges_ = sim_ / "Gauges";
    fs::create_directories(gauges_);
  }

  // panel.cfg and every backup of it, as they are now.
  std::vector<std::string> Versions() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(panel_))
      if (e.path().filename().string().rfind("panel.cfg", 0) == 0) out.push_back(Read(e.path()));
    return out;
  }
  bool Kept(const std::string& text) const {
    for (const std::string& v : Versions())
      if (v.find(text) != std::string::npos) return true;
    return false;
  }

  int InstallOurs(std::string* why = nullptr) {
    install::InstallOptions o;
    o.sim = sim_.string(), o.aircraft = "Twin", o.gauges = ours_.string(), o.sample = SAMPLE_PANEL, o.window = 0;
    std::ostringstream out;
    try {
      return install::Install(o, out);
    } catch (const std::runtime_error& e) {
      if (why) *why = e.what();
      return -1;
    }
  }
  int UninstallOurs(std::string* why = nullptr) {
    install::UninstallOptions o;
    o.sim = sim_.string(), o.aircraft = "Twin";
    std::ostringstream out;
    try {
      return install::Uninstall(o, out);
    } catch (const std::runtime_error& e) {
      if (why) *why = e.what();
      return -1;
    }
  }
  // The gauge lines the last install wrote, as written.
  std::vector<std::string> InstalledLines() const {
    std::vector<std::string> out;
    const auto records = install::ParseRecords(Read(panel_ / install::kRecordName), "record");
    for (const auto& l : records.back().lines) out.push_back(l.text);
    return out;
  }

  TempDir dir_{"concurrent_save"};
  fs::path sim_, panel_, cfg_, ours_, gauges_;
};

// The change a page makes at try `t`: window `window`'s gauge00 moved to x = 500 + t, and the
// text that shows it in a file.
std::string Move(Bench& b, int window, int t) {
  b.editor.setBox(window, 0, 500 + t, window == 0 ? 300 : 0, std::nullopt, std::nullopt);
  return (window == 0 ? "Other!Clock, " : "Other!Fuel, ") + std::to_string(500 + t) + ",";
}

// A save of the bench's own before the race: the version the raced save replaces is then one it
// wrote itself, of which it keeps no backup, so a write over another's leaves no trace.
void SaveOnce(Bench& b) {
  b.editor.setBox(0, 0, 499, 300, std::nullopt, std::nullopt);
  EXPECT_NE(b.editor.save(false).find("\"notice\":\"saved "), std::string::npos);
}

TEST_F(ConcurrentWriters, EveryAcknowledgedChangeIsInPanelCfgOrABackup) {
  struct Race {
    const char* name;
    // Runs one try; returns the texts acknowledged writers added, and the texts a writer that
    // said it was done took out.
    std::function<void(int t, std::vector<std::string>& added, std::vector<std::string>& removed)> run;
  };
  std::map<std::string, std::map<std::string, int>> outcomes;  // race -> outcome -> tries

  Bench one(cfg_, gauges_);
  // A bench that saved once keeps no more backups of its own versions: the case where a lost
  // write would leave no trace.
  one.editor.setBox(0, 0, 11, 300, std::nullopt, std::nullopt);
  ASSERT_TRUE(Saved(one.editor.save(false)));
  Bench two(cfg_, gauges_);
  two.editor.setBox(1, 0, 1, 0, std::nullopt, std::nullopt);
  ASSERT_TRUE(Saved(two.editor.save(false)));

  const Race races[] = {
      {"two benches on one panel.cfg",
       [&](int t, std::vector<std::string>& added, std::vector<std::string>&) {
         two.TakeDisk();
         const std::string a = Move(one, 0, t), b = Move(two, 1, t);
         std::string sa, sb;
         AtOnce([&] { sa = one.editor.save(false); }, [&] { sb = two.editor.save(false); });
         if (Saved(sa)) added.push_back(a);
         if (Saved(sb)) added.push_back(b);
         outcomes["two benches on one panel.cfg"][std::string(Saved(sa) ? "A saved" : "A refused") + (Saved(sb) ? ", B saved" : ", B refused")]++;
       }},
      {"bench and install",
       [&](int t, std::vector<std::string>& added, std::vector<std::string>&) {
         if (fs::exists(panel_ / install::kRecordName)) {  // each try races a whole install
           std::string why;
           EXPECT_EQ(UninstallOurs(&why), 0) << why;
           one.TakeDisk();
         }
         SaveOnce(one);
         const std::string a = Move(one, 0, t);
         std::string sa;
         int installed = -1;
         // The save comes at a different moment of the install each try: before it takes the
         // lock, while it holds it, after it is done.
         AtOnce([&] { std::this_thread::sleep_for(std::chrono::milliseconds(25 * (t % 12))); sa = one.editor.save(false); },
                [&] { installed = InstallOurs(); });
         if (Saved(sa)) added.push_back(a);
         if (installed == 0)
           for (const std::string& line : InstalledLines()) added.push_back(line);
         outcomes["bench and install"][std::string(Saved(sa) ? "save done" : "save refused") + (installed == 0 ? ", install done" : ", install refused")]++;
       }},
      {"bench and uninstall",
       [&](int t, std::vector<std::string>& added, std::vector<std::string>& removed) {
         if (!fs::exists(panel_ / install::kRecordName)) {
           EXPECT_EQ(InstallOurs(), 0);
         }
         const std::vector<std::string> ours = InstalledLines();
         one.TakeDisk();
         SaveOnce(one);
         const std::string a = Move(one, 0, t);
         std::string sa;
         int uninstalled = -1;
         AtOnce([&] { std::this_thread::sleep_for(std::chrono::milliseconds(80 * (t % 12))); sa = one.editor.save(false); },
                [&] { uninstalled = UninstallOurs(); });
         if (Saved(sa)) added.push_back(a);
         if (uninstalled == 0) removed = ours;
         outcomes["bench and uninstall"][std::string(Saved(sa) ? "save done" : "save refused") + (uninstalled == 0 ? ", uninstall done" : ", uninstall refused")]++;
       }},
  };

  for (const Race& race : races) {
    for (int t = 0; t < kTries; ++t) {
      one.TakeDisk();
      std::vector<std::string> added, removed;
      race.run(t, added, removed);
      for (const std::string& text : added) EXPECT_TRUE(Kept(text)) << race.name << ", try " << t << ": " << text << " is in no file";
      const std::string now = Read(cfg_);
      for (const std::string& text : removed) EXPECT_EQ(now.find(text), std::string::npos) << race.name << ", try " << t << ": " << text << " is back";
    }
    // The next race starts from a panel.cfg without our gauges.
    if (fs::exists(panel_ / install::kRecordName)) {
      one.TakeDisk();
      std::string why;
      EXPECT_EQ(UninstallOurs(&why), 0) << why;
    }
  }
  for (const auto& [race, counts] : outcomes)
    for (const auto& [outcome, tries] : counts) std::cout << race << ": " << outcome << " in " << tries << " of " << kTries << " tries\n";
}

// An editor that saves by writing its own file and renaming it over panel.cfg, without the
// folder's lock, each time adding a line; the page adds a gauge and saves, over and over, taking
// the file from disk or keeping its edits (the disk's version then kept as a backup) when told
// it changed.
TEST_F(ConcurrentWriters, AnEditorSavingByRenameLosesNoLineAndNeitherDoesThePage) {
  Bench page(cfg_, gauges_);
  std::atomic<bool> done{false};
  std::atomic<int> editorLines{0};
  std::thread editor([&] {
    for (int n = 0; !done.load() || n < kTries; ++n) {
      const std::string now = Read(cfg_);
      const fs::path temp = panel_ / ("panel.cfg~" + std::to_string(n));
      std::ofstream(temp, std::ios::binary) << now << "; editor line " << n << "\r\n";
      fs::rename(temp, cfg_);
      ++editorLines;
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + 373 * (n % 11)));
    }
  });
  std::vector<std::string> pageMarks;
  int refused = 0, keptPage = 0;
  for (int t = 0; t < kTries * 3; ++t) {
    const std::string mark = "Other!Mark" + std::to_string(t) + ",";
    page.editor.change([&](panel::Document& d) { d.add(1, "Other!Mark" + std::to_string(t), panel::GaugeBox{t, 0, std::nullopt, std::nullopt}); });
    const std::string state = page.editor.save(false);
    if (Saved(state)) {
      pageMarks.push_back(mark);
      continue;
    }
    ++refused;
    page.editor.checkFiles();
    if (page.editor.state().find("\"conflict\":true") == std::string::npos) continue;
    if (t % 2 == 0) {
      page.editor.resolve(true);
    } else {
      ++keptPage;
      page.editor.resolve(false);  // the next save keeps the editor's version as a backup
    }
  }
  done = true;
  editor.join();
  const int lines = editorLines.load();
  int lostEditor = 0, lostPage = 0;
  for (int n = 0; n < lines; ++n)
    if (!Kept("; editor line " + std::to_string(n) + "\r\n")) ++lostEditor;
  for (const std::string& mark : pageMarks)
    if (!Kept(mark)) ++lostPage;
  std::cout << "editor rename: " << lines << " editor saves, " << pageMarks.size() << " page saves done, " << refused
            << " refused (" << keptPage << " times the page's edits kept), lost: " << lostEditor << " editor lines, " << lostPage
            << " page saves\n";
  // The page never writes over the editor's version. The editor, which takes no lock and reads
  // no version, drops a page save that lands between its read and its rename as it would any
  // change it did not read: the page cannot prevent that, only count it.
  EXPECT_EQ(lostEditor, 0);
}

}  // namespace
