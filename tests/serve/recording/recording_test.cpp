// The page's Record button, in process: a session on the sample panel (variables set, a click, a
// drag, a press beside every gauge, a click that changes nothing, clicks on a second gauge and
// back) is written as a scenario file that `gaugebench run` passes as written; its lines are the
// steps and expectations the session had; the file never replaces another.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands.h"
#include "gauges.h"
#include "serve/recording/recording.h"
#include "serve/session/session.h"

namespace {

namespace fs = std::filesystem;
using G = serve::Session::Gesture;

class Record : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gaugebench_record_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    session_ = std::make_unique<serve::Session>(SAMPLE_PANEL, GAUGE_DIR);
  }
  void TearDown() override {
    session_.reset();
    fs::remove_all(dir_);
  }
  // A press and release at a window-background point; moves between them at the heights `ys`.
  bool gesture(int x, int y, std::vector<int> ys = {}) {
    const bool hit = session_->pointer(0, G::Press, x, y);
    for (int moveY : ys) session_->pointer(0, G::Move, x, moveY);
    session_->pointer(0, G::Release, x, ys.empty() ? y : ys.back());
    return hit;
  }
  int runScenario(const std::string& path, std::string& output) {
    std::ostringstream out;
    const int status = cli::Run("run", {path, "--gauges", GAUGE_DIR}, out);
    output = out.str();
    return status;
  }

  fs::path dir_;
  std::unique_ptr<serve::Session> session_;
};

TEST_F(Record, ASessionBecomesAScenarioThatRunsAsWritten) {
  // On the sample panel: the autopilot switch at (70, 330) drawn 53 x 116 from 32 x 70, the
  // quadrant at (341, 322) 342 x 122 from 190 x 68, the left feather button at (186, 87).
  session_->setVariables({{0x98, 4915}, {0x80, 100}});
  session_->setVariable(0x80, 12000);                // the same variable again: one set line
  ASSERT_TRUE(gesture(95, 346));                     // autopilot on
  ASSERT_TRUE(gesture(449, 376, {370, 350, 340}));   // throttle 1 forward
  EXPECT_FALSE(gesture(5, 5));                       // beside every gauge: not written
  ASSERT_TRUE(gesture(200, 100));                    // feather out (a click, nothing changes)
  ASSERT_TRUE(gesture(200, 150));                    // feather in
  ASSERT_TRUE(gesture(95, 346));                     // autopilot already on: nothing
  ASSERT_TRUE(gesture(95, 420));                     // autopilot off

  const serve::Recording written = serve::WriteRecording([this](const std::string& path) { return session_->recording(path); }, dir_.string());
  EXPECT_EQ(fs::path(written.path).parent_path(), dir_);
  EXPECT_EQ(fs::path(written.path).filename().string().rfind("session-", 0), 0u) << written.path;
  std::ifstream in(written.path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, written.text);
  const std::string header = "# Run: gaugebench run " + written.path + " --gauges " + GAUGE_DIR + "\n";
  EXPECT_NE(text.find(header), std::string::npos) << text;
  const std::string steps = text.substr(text.find(header) + header.size());
  EXPECT_EQ(steps,
            "set 0x98 4915\n"
            "set 0x80 12000\n"
            "gauge ap_switch.gau   # VOLMAR.PILOT.AP.SWITCH\n"
            "update\nclick 15 9\nexpect key 0x1002C 1\nupdate\nexpect variable 0x67 1\n"
            "gauge quadrant.gau   # KT7-Quad\n"
            "update\ndrag 60 30 26 15 10\n"
            "expect key 0x1011C 7228\nexpect key 0x1011C 8432\nexpect key 0x1011C 11745\nexpect key 0x1011C 13251\n"
            "update\nexpect variable 0x80 13251\n"
            "gauge prop_feather_a.gau   # ZAF-M8V-Prop-Feather2-v1s\n"
            "update\nclick 8 8\nexpect sound 6001\nupdate\n"
            "update\nclick 8 39\nexpect sound 6001\nexpect key 0x101DC 0\nupdate\n"
            "use ap_switch\nupdate\nclick 15 9\nexpect nothing\nupdate\n"
            "update\nclick 15 54\nexpect key 0x1002C 0\nupdate\nexpect variable 0x67 0\n");
  std::string output;
  EXPECT_EQ(runScenario(written.path, output), 0) << output;

  // A second recording goes beside it, never over it; the first is as it was.
  const serve::Recording second = serve::WriteRecording([this](const std::string& path) { return session_->recording(path); }, dir_.string());
  EXPECT_NE(second.path, written.path);
  std::ifstream again(written.path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), text);
}

TEST_F(Record, AGaugeThatBehavesOtherwiseThanRecordedFailsTheScenario) {
  ASSERT_TRUE(gesture(95, 346));
  serve::Recording written = serve::WriteRecording([this](const std::string& path) { return session_->recording(path); }, dir_.string());
  // The same file, but the switch set to on before its click: it then sends nothing.
  std::string text = written.text;
  text.replace(text.find("gauge ap_switch.gau"), 0, "set 0x67 1\n");
  std::ofstream(written.path) << text;
  std::string output;
  EXPECT_EQ(runScenario(written.path, output), 1);
  EXPECT_NE(output.find("expectation failed: key 0x1002C 1, but no further event was sent"), std::string::npos) << output;
}

TEST(RecordNumbers, ReadBackAsTheSameDouble) {
  for (double v : {0.0, -4096.0, 13251.0, 0.1, 1.0 / 3.0, 1e-300, -2.5e17, HUGE_VAL, -HUGE_VAL}) {
    const std::string text = serve::ScenarioNumber(v);
    EXPECT_EQ(std::stod(text), v) << text;
  }
}

}  // namespace
