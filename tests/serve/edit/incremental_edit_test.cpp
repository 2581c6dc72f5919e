// Adding, removing and undoing one gauge on the page, or a gauge line added or taken out on disk,
// loads or drops that gauge alone: every other gauge keeps its module (its machine and its state),
// and the panel's line numbers follow the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "serve/edit/edit.h"
#include "serve/session/session.h"

namespace {

namespace fs = std::filesystem;

class IncrementalEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("incremental_edit_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& f : fs::directory_iterator(fs::path(SAMPLE_PANEL).parent_path())) fs::copy(f.path(), dir_ / f.path().filename());
    cfg_ = (dir_ / "panel.cfg").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The module of each gauge of the first window, in the order listed.
  static std::vector<const host::Module*> Modules(panel::Panel& p) {
    std::vector<const host::Module*> out;
    for (const auto& pl : p.windows()[0].gauges) out.push_back(pl.module.get());
    return out;
  }
  fs::path dir_;
  std::string cfg_;
};

// A table of edits, each with the gauges it must leave loaded as they were.
TEST_F(IncrementalEdit, OneGaugeAddedRemovedOrUndoneLeavesTheOthersAsTheyWere) {
  serve::Session session(cfg_, GAUGE_DIR);
  serve::Editor editor(session, cfg_, GAUGE_DIR);
  const auto modules = [&] { return session.withPanel([](panel::Panel& p) { return Modules(p); }); };
  const auto linesMatchTheDocument = [&](const std::string& state) {
    // The editor's own document, as the page shows it: every gauge line where the panel says.
    session.withPanel([&](panel::Panel& p) {
      std::vector<int> panelLines;
      for (const auto& pl : p.windows()[0].gauges) panelLines.push_back(pl.line);
      std::vector<int> stateLines;
      for (size_t at = state.find("\"line\":"); at != std::string::npos; at = state.find("\"line\":", at + 1))
        stateLines.push_back(std::stoi(state.substr(at + 7)));
      EXPECT_EQ(panelLines, stateLines);
      return 0;
    });
  };
  const std::vector<const host::Module*> start = modules();
  ASSERT_EQ(start.size(), 11u);

  // Add: one more gauge at the end, the eleven others the same objects.
  std::string state = editor.add(0, "manifold_gauge.gau", 100, 100);
  std::vector<const host::Module*> now = modules();
  ASSERT_EQ(now.size(), 12u);
  EXPECT_EQ(std::vector<const host::Module*>(now.begin(), now.begin() + 11), start);
  ASSERT_NE(now[11], nullptr);
  linesMatchTheDocument(state);

  // Remove a gauge in the middle: the rest stay, and the lines after it move up one.
  state = editor.remove(0, 4);  // gauge04, the manifold dial
  now = modules();
  ASSERT_EQ(now.size(), 11u);
  std::vector<const host::Module*> expected = start;
  expected.erase(expected.begin() + 4);
  expected.push_back(now.back());
  EXPECT_EQ(now, expected);
  linesMatchTheDocument(state);

  // Undo of the remove: the gauge is back in its place (a new module), the others untouched.
  state = editor.undo();
  now = modules();
  ASSERT_EQ(now.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    if (i != 4) {
      EXPECT_EQ(now[i], i < 4 ? start[i] : i < 11 ? start[i] : expected.back()) << i;
    }
  }
  ASSERT_NE(now[4], nullptr);
  linesMatchTheDocument(state);

  // Undo of the add, then redo it.
  state = editor.undo();
  now = modules();
  ASSERT_EQ(now.size(), 11u);
  linesMatchTheDocument(state);
  const std::vector<const host::Module*> beforeRedo = now;
  state = editor.redo();
  now = modules();
  ASSERT_EQ(now.size(), 12u);
  EXPECT_EQ(std::vector<const host::Module*>(now.begin(), now.begin() + 11), beforeRedo);
  linesMatchTheDocument(state);

  // The panel still draws, with every gauge.
  session.withPanel([](panel::Panel& p) {
    p.update();
    p.draw(0);
    for (const auto& pl : p.windows()[0].gauges) EXPECT_TRUE(pl.module) << pl.error;
    return 0;
  });
}

// The folders are watched by the kernel: with the periodic look an hour away, an edit on disk
// is still taken (and the editor still stops at once).
TEST_F(IncrementalEdit, AnEditOnDiskIsTakenWhenTheKernelTellsOfIt) {
  serve::Session session(cfg_, GAUGE_DIR);
  serve::EditSettings settings;
  settings.watchEvery = std::chrono::hours(1);
  serve::Editor editor(session, cfg_, GAUGE_DIR, settings);
  std::string text;
  {
    std::ifstream in(cfg_, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string from = "gauge04=ZAF-M8V-Manifold-Pressure2-v1s, 291, 28";
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), "gauge04=ZAF-M8V-Manifold-Pressure2-v1s, 300, 40");
  {
    std::ofstream out(cfg_ + ".new", std::ios::binary);
    out << text;
  }
  fs::rename(cfg_ + ".new", cfg_);
  const auto x = [&] { return session.withPanel([](panel::Panel& p) { return p.windows()[0].gauges[4].x; }); };
  // Waits for the change, up to a bound far beyond any notification (not a measure of speed).
  for (int i = 0; i < 1000 && x() != 300; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(x(), 300);
}

// Lines added and taken out on disk, one at a time: each loads or drops that gauge alone. A line
// whose gauge cannot be loaded is not taken: the panel stays as it was and the page is told why.
TEST_F(IncrementalEdit, AGaugeLineAddedOrTakenOutOnDiskLoadsOrDropsThatGaugeAlone) {
  serve::Session session(cfg_, GAUGE_DIR);
  serve::EditSettings settings;
  settings.watchEvery = std::chrono::hours(1);  // the kernel's notices alone
  serve::Editor editor(session, cfg_, GAUGE_DIR, settings);
  const auto modules = [&] { return session.withPanel([](panel::Panel& p) { return Modules(p); }); };
  const auto lines = [&] {
    return session.withPanel([](panel::Panel& p) {
      std::vector<int> out;
      for (const auto& pl : p.windows()[0].gauges) out.push_back(pl.line);
      return out;
    });
  };
  std::string text;
  {
    std::ifstream in(cfg_, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto writeDisk = [&] {
    std::ofstream(cfg_ + ".new", std::ios::binary) << text;
    fs::rename(cfg_ + ".new", cfg_);
  };
  // Waits for the panel to show `count` gauges, up to a bound far beyond any notification.
  const auto waitFor = [&](size_t count) {
    for (int i = 0; i < 1000 && modules().size() != count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return modules().size();
  };
  const std::vector<const host::Module*> start = modules();
  const std::vector<int> startLines = lines();
  ASSERT_EQ(start.size(), 11u);

  // A line taken out in the middle: the lines after it move up one, the other modules stay.
  const std::string removed = "gauge04=ZAF-M8V-Manifold-Pressure2-v1s, 291, 28\n";
  const size_t at = text.find(removed);
  ASSERT_NE(at, std::string::npos);
  text.erase(at, removed.size());
  writeDisk();
  ASSERT_EQ(waitFor(10), 10u);
  std::vector<const host::Module*> expected = start;
  expected.erase(expected.begin() + 4);
  EXPECT_EQ(modules(), expected);
  std::vector<int> expectedLines = startLines;
  expectedLines.erase(expectedLines.begin() + 4);
  for (size_t i = 4; i < expectedLines.size(); ++i) --expectedLines[i];
  EXPECT_EQ(lines(), expectedLines);

  // The line back: a new module in its place, the others the same objects.
  text.insert(at, removed);
  writeDisk();
  ASSERT_EQ(waitFor(11), 11u);
  const std::vector<const host::Module*> back = modules();
  for (size_t i = 0; i < 11; ++i) {
    if (i != 4) {
      EXPECT_EQ(back[i], start[i]) << i;
    }
  }
  ASSERT_NE(back[4], nullptr);
  EXPECT_EQ(lines(), startLines);

  // A line naming a gauge no module has: not taken, the panel as it was, the reason on the page.
  text.insert(at, "gauge99=NoSuchGauge, 10, 10\n");
  writeDisk();
  std::string state;
  for (int i = 0; i < 1000 && (state = editor.state()).find("NoSuchGauge") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(state.find("not reloaded"), std::string::npos) << state;
  EXPECT_EQ(modules(), back);
  EXPECT_EQ(lines(), startLines);
}

}  // namespace
