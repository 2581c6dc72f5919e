// The gaugebench commands on real modules: info, click and drag output, scenarios, bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands.h"
#include "file_bytes.h"
#include "gauges.h"
#include "step_pictures.h"

namespace {

using testing_support::GaugePath;

// Runs `cli::Run` in-process, with `args[0]` as the command and the remaining words as its
// arguments, capturing everything it prints. `args` must hold at least the command. A status other
// than `expectedStatus` fails the test and shows the output, and the output is returned either
// way.
std::string Bench(const std::vector<std::string>& args, int expectedStatus = 0) {
  std::ostringstream out;
  std::vector<std::string> rest(args.begin() + 1, args.end());
  EXPECT_EQ(cli::Run(args[0], rest, out), expectedStatus) << out.str();
  return out.str();
}

// The "gaugebench_" prefix and ".txt" suffix keep each scenario's file name distinct from this
// suite's other temporary files; the returned path is what `run` is given.
std::string WriteScenario(const std::string& name, const std::string& text) {
  return testing_support::WriteTempFile("gaugebench_" + name + ".txt", text);
}

// Each expected fragment is checked on its own, so a failure names the missing fragment and prints
// the whole info text.
TEST(Cli, InfoShowsTheTreeAndAbsoluteMouseBoxes) {
  const std::string info = Bench({"info", GaugePath("quadrant")});
  for (const char* expected : {"Linkage", "ImportTable", "\"KT7-Quad\"", "header word 11 = 100", "Slider at",
                               "yAxis variable 0x80", "scale -0.00256348", "child x 95..132", "helpId 0xA428",
                               "ThrottleDragHandler<65821u>"}) {
    EXPECT_NE(info.find(expected), std::string::npos) << expected << "\n" << info;
  }
  // A gauge without mouse areas still gets info output: the mouse section reports none, and its
  // calibration and needle callback are still listed.
  const std::string needles = Bench({"info", GaugePath("rpm_gauge")});
  EXPECT_NE(needles.find("none (the gauge registers no mouse areas)"), std::string::npos) << needles;
  EXPECT_NE(needles.find("calibration at"), std::string::npos);
  EXPECT_NE(needles.find("EngineNeedleValue"), std::string::npos);
}

TEST(Cli, ClickAndDragPrintTheEventsInOrder) {
  // The point (15, 10) lies inside the first area, 5..31 by 1..24, so exactly one KeyEvent is
  // printed, in both hex and decimal.
  EXPECT_EQ(Bench({"click", GaugePath("ap_switch"), "15", "10"}), "ap_switch: key   0x1002C (65580) value 0x1 (1)\n");
  // A drag prints one line per KeyEvent, in the order the handler sent them, and the value is
  // shown as a signed decimal as well.
  EXPECT_EQ(Bench({"drag", GaugePath("quadrant"), "10", "0", "17", "200"}),
            "quadrant: key   0x10183 (65923) value 0x4000 (16384)\n"
            "quadrant: key   0x10183 (65923) value 0x3000 (12288)\n"
            "quadrant: key   0x10183 (65923) value 0xFFFF83C4 (-31804)\n");
  // x = 2 is left of both areas' x0 of 5, so the miss message lists every area's box, and no
  // events follow.
  EXPECT_EQ(Bench({"click", GaugePath("ap_switch"), "2", "10"}),
            "(2, 10) is outside every mouse area; ap_switch's areas, x0..x1 by y0..y1 in gauge pixels: 5..31 by 1..24, "
            "5..31 by 46..69\nno events\n");
}

TEST(Cli, BadGestureInputIsAUsageErrorOrANamedError) {
  std::ostringstream out;
  // These malformed gestures throw `UsageError` rather than returning a status: a non-numeric
  // coordinate, a missing Y, a fractional coordinate and an unknown option.
  EXPECT_THROW(cli::Run("click", {GaugePath("ap_switch"), "ten", "10"}, out), cli::UsageError);
  EXPECT_THROW(cli::Run("click", {GaugePath("ap_switch"), "10"}, out), cli::UsageError);
  EXPECT_THROW(cli::Run("drag", {GaugePath("quadrant"), "10", "1.5", "3"}, out), cli::UsageError);
  EXPECT_THROW(cli::Run("click", {GaugePath("ap_switch"), "10", "10", "--bogus"}, out), cli::UsageError);
  // A well-formed click on a gauge with no mouse areas is a `runtime_error` that names the cause;
  // `FAIL()` is reached only if nothing was thrown.
  try {
    cli::Run("click", {GaugePath("manifold_gauge"), "10", "10"}, out);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("has no mouse areas"), std::string::npos) << e.what();
  }
}

// Every word a command does not take is refused by name, before anything runs or is written.
TEST(Cli, AnArgumentTheCommandDoesNotTakeIsAUsageErrorNamingIt) {
  const std::string gau = GaugePath("ap_switch");
  // The PNG is removed first, so the final existence checks show that no refused case wrote it and
  // that the accepted render did.
  const std::string png = (std::filesystem::temp_directory_path() / "gaugebench_refused.png").string();
  std::filesystem::remove(png);
  struct Case {
    const char* command;
    std::vector<std::string> args;
    const char* named;
  };
  const Case cases[] = {
      {"render", {gau, "-o", png, "extra"}, "render does not take the argument \"extra\""},
      {"info", {gau, GaugePath("quadrant")}, "info does not take the argument \""},
      {"info", {gau, "--set", "0x67=1"}, "info does not take --set"},
      {"click", {gau, "15", "10", "11"}, "click does not take the argument \"11\""},
      {"click", {gau, "15", "10", "--gauges", "."}, "click does not take --gauges"},
      {"render", {gau, "--port", "1", "-o", png}, "render does not take --port"},
      {"run", {"a.txt", "b.txt"}, "run does not take the argument \"b.txt\""},
      {"panel", {"p.cfg", "--gauges", ".", "-o", png, "--wav", "x.wav"}, "panel does not take --wav"},
      {"serve", {"p.cfg", "--gauges", ".", "-o", png}, "serve does not take -o"},
      {"check", {gau, "--verbose"}, "check does not take --verbose"},
  };
  // Each refusal must be a `UsageError` whose message contains the case's text, and `out` must
  // stay empty, so nothing was printed before the refusal.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.named);
    std::ostringstream out;
    try {
      cli::Run(k.command, k.args, out);
      ADD_FAILURE() << "accepted";
    } catch (const cli::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(k.named), std::string::npos) << e.what();
    }
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(png));
  // What the commands do take still runs.
  Bench({"render", gau, "--set=0x67=1", "--output", png});
  EXPECT_TRUE(std::filesystem::exists(png));
  std::filesystem::remove(png);
}

TEST(Cli, ScenarioStopsAtTheFirstFailedExpectationNamingItsLine) {
  const std::string path = WriteScenario("fails", "gauge " + GaugePath("ap_switch") +
                                                      "\nclick 15 10\nexpect key 0x1002C 0\nexpect nothing\n");
  const std::string out = Bench({"run", path}, 1);
  EXPECT_NE(out.find(path + ":3: expectation failed: key 0x1002C 0, but the next event is:"), std::string::npos) << out;
}

TEST(Cli, SimulatorRulesComeFromAFile) {
  // Autopilot KeyEvents drive variable 0x99 instead of 0x67: the switch picture then never
  // follows, and the scenario sees the variable where the rule put it.
  const auto rules = std::filesystem::temp_directory_path() / "gaugebench_keyrules.txt";
  // The rules format: text after "#" is a comment, and each line gives a key event and then a
  // variable, with optional further numbers.
  std::ofstream(rules) << "# autopilot elsewhere\n0x1002C 0x99   # on and off\n0x1011C 0x80 -10 10\n";
  const std::string path = WriteScenario("rules", "gauge " + GaugePath("ap_switch") +
                                                      "\nclick 15 10\nupdate\nexpect variable 0x99 1\n"
                                                      "expect variable 0x67 0\nexpect picture 0 0\n");
  Bench({"run", path, "--rules", rules.string()});
  std::ofstream(rules) << "0x1002C 0x99\n0x1002C\n";
  std::ostringstream out;
  try {
    cli::Run("run", {path, "--rules", rules.string()}, out);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(rules.string() + ":2:"), std::string::npos) << e.what();
  }
}

TEST(Cli, ScenarioRendersAfterEveryStepOnRequest) {
  const auto dir = std::filesystem::temp_directory_path() / "gaugebench_steps";
  // The directory is emptied and recreated so the picture check sees only this run's pictures.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = WriteScenario("steps", "gauge " + GaugePath("ap_switch") + "\nclick 15 10\nupdate\n");
  // The three-line scenario yields three pictures, numbered by step.
  Bench({"run", path, "--render-each", dir.string()});
  // Loaded off; the click's KeyEvent turns the switch on, and each picture follows an update.
  testing_support::ExpectApSwitchSteps(dir, {{1, false}, {2, true}, {3, true}});
}

}  // namespace
