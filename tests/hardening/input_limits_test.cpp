// Numbers, scenario files and WAVE resources at and past their limits: each is refused with a
// message naming what and where, or read without going past its end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "cli/commands.h"
#include "file_bytes.h"
#include "gauges.h"
#include "cli/info.h"
#include "cli/numbers.h"
#include "riff.h"
#include "cli/scenario.h"
#include "cli/scenario_file.h"
#include "step_pictures.h"

namespace {

namespace fs = std::filesystem;
using testing_support::GaugePath;
using testing_support::Riff;

// Each case pairs a text with what cli::ParseInteger must return, where std::nullopt means
// refused; the list covers both ends of int64_t in hex and decimal, one past each end, bare
// prefixes, trailing junk and mixed-case hex digits.
TEST(Numbers, WholeNumbersOutsideSixtyFourBitsAreRefusedNotWrapped) {
  struct Case {
    const char* text;
    // "0xFFFFFFFFFFFFFFFF" fits in 64 unsigned bits, but here it must be std::nullopt rather than
    // -1.
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0x8000000000000000", INT64_MIN},
      {"-9223372036854775808", INT64_MIN},
      {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
      {"9223372036854775807", INT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", std::nullopt},
      {"0x8000000000000000", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"-0x8000000000000001", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"0x", std::nullopt},
      {"-", std::nullopt},
      {"12a", std::nullopt},
      {"0x1g", std::nullopt},
      {"-0x10", -16},
      {"0xfF", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing the optionals catches both a wrong value and a refusal that should have been a
    // value, or the reverse.
    EXPECT_EQ(cli::ParseInteger(c.text), c.value);
  }
}

TEST(Numbers, AnOutOfRangeCoordinateIsAUsageError) {
  std::ostringstream out;
  // "4294967295" fits in 32 unsigned bits but not in int32_t, and the other two are past any
  // 32-bit range, so each must be a usage error and never a coordinate.
  for (const char* y : {"0xFFFFFFFFFFFFFFFF", "-0x8000000000000000", "4294967295"})
    EXPECT_THROW(cli::Run("click", {GaugePath("ap_switch"), "15", y}, out), cli::UsageError) << y;
}

std::string Write(const std::string& name, const std::string& text) {
  return testing_support::WriteTempFile("gaugebench_limits_" + name + ".txt", text);
}

// Returns the error text, or "ran: " plus the output if nothing was thrown, so a failed find()
// shows what the run printed instead.
std::string RunError(const std::string& path, const cli::ScenarioOptions& options = {}) {
  std::ostringstream out;
  try {
    cli::RunScenario(path, options, out);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "ran: " + out.str();
}

TEST(Scenarios, NotANumberMatchesNotANumber) {
  // The scenario passes only if an expected nan matches a stored nan, although NaN == NaN is false
  // for doubles.
  const std::string path = Write("nan", "gauge " + GaugePath("rpm_gauge") +
                                            "\nset 0x88 nan\nupdate\nexpect variable 0x88 nan\nexpect variable 0x99 0\n");
  std::ostringstream out;
  EXPECT_EQ(cli::RunScenario(path, {}, out), 0) << out.str();
  const std::string failing = Write("nan_fails", "gauge " + GaugePath("rpm_gauge") + "\nexpect variable 0x88 nan\n");
  std::ostringstream out2;
  EXPECT_EQ(cli::RunScenario(failing, {}, out2), 1);
  EXPECT_NE(out2.str().find(":2: expectation failed: variable 0x88 = nan, but it is 0"), std::string::npos) << out2.str();
}

TEST(Scenarios, AFifoIsRefusedWithoutWaiting) {
  const auto fifo = fs::temp_directory_path() / ("gaugebench_fifo_" + std::to_string(getpid()) + ".txt");
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading with no writer blocks, so the check must come before any read.
  EXPECT_NE(RunError(fifo.string()).find("is not a regular file"), std::string::npos);
  cli::ScenarioOptions rules;
  rules.rulesFile = fifo.string();
  // The rules file gets the same check, and its message starts with the FIFO's own path.
  EXPECT_NE(RunError(Write("any", "update\n"), rules).find(fifo.string() + ": the rules file is not a regular file"), std::string::npos);
  fs::remove(fifo);
}

TEST(Scenarios, AModuleNotBesideTheScenarioSuggestsGauges) {
  const std::string path = Write("by_file", "gauge ap_switch.gau\n");
  const std::string error = RunError(path);
  EXPECT_NE(error.find(path + ":1: "), std::string::npos) << error;
  EXPECT_NE(error.find("give --gauges DIR"), std::string::npos) << error;
  cli::ScenarioOptions options;
  options.gaugesDir = fs::path(GaugePath("ap_switch")).parent_path().string();
  std::ostringstream out;
  EXPECT_EQ(cli::RunScenario(path, options, out), 0) << out.str();
}

TEST(Scenarios, RenderEachMakesItsFolder) {
  const auto dir = fs::temp_directory_path() / "gaugebench_render_each" / "nested";
  // Removing the parent means neither folder level exists, so renderEach must create both.
  fs::remove_all(dir.parent_path());
  cli::ScenarioOptions options;
  options.renderEach = dir.string();
  std::ostringstream out;
  EXPECT_EQ(cli::RunScenario(Write("each", "gauge " + GaugePath("ap_switch") + "\nclick 15 10\n"), options, out), 0);
  testing_support::ExpectApSwitchSteps(dir, {{1, false}, {2, true}});
}

TEST(Info, AShortFormatRecordAtTheEndOfTheResourceIsNotReadPast) {
  // 1 channel, 11025 samples/s, byte rate 11025, block align 1: a 14-byte WAVEFORMAT.
  const std::vector<uint8_t> format14 = {1, 0, 1, 0, 0x11, 0x2B, 0, 0, 0x11, 0x2B, 0, 0, 1, 0};
  std::vector<uint8_t> format16 = format14;
  // Appending bits per sample (8) makes the 16-byte form, whose description gains "8 bits".
  format16.insert(format16.end(), {8, 0});
  const std::vector<uint8_t> samples(40, 0x80);
  struct Case {
    std::vector<uint8_t> image;
    const char* expected;
  };
  const Case cases[] = {
      {Riff({{"data", samples}, {"fmt ", format14}}), "format tag 1, 1 channel(s), 11025 samples/s, 40 data bytes"},
      {Riff({{"data", samples}, {"fmt ", format16}}), "format tag 1, 1 channel(s), 11025 samples/s, 8 bits, 40 data bytes"},
  };
  for (const Case& c : cases) {
    // The resource in a block of exactly its size, so a read past it is caught under the sanitizer.
    const auto block = std::make_unique<uint8_t[]>(c.image.size());
    std::copy(c.image.begin(), c.image.end(), block.get());
    const std::string line = cli::DescribeWave({block.get(), c.image.size()});
    EXPECT_NE(line.find(c.expected), std::string::npos) << line;
  }
}

}  // namespace
