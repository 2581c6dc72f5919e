// What `run` says when a scenario cannot go on: every malformed line and every failure inside a
// step is one message naming the scenario file and line (counted from 1), and for a gauge's own
// faults the gauge and the element. Gauges with a broken needle table are copies of the
// tachometer with its calibration values changed in the file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "file_bytes.h"
#include "gauges.h"
#include "module.h"
#include "cli/scenario_file.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;
using testing_support::GaugePath;

class ScenarioErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "gaugebench_scenario_errors_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) const {
    return testing_support::WriteFileBytes(dir_ / name, text);
  }

  // The tachometer with every calibration row (x, y, value) whose value is `from` given `to`.
  std::string tachometerWith(const std::string& name, int32_t x, int32_t y, double from, double to) const {
    std::string bytes = testing_support::ReadFileBytes(GaugePath("rpm_gauge"));
    char row[16], changed[16];
    std::memcpy(row, &x, 4), std::memcpy(row + 4, &y, 4), std::memcpy(row + 8, &from, 8);
    std::memcpy(changed, row, 8), std::memcpy(changed + 8, &to, 8);
    EXPECT_EQ(testing_support::ReplaceEvery(bytes, std::string(row, 16), std::string(changed, 16)), 2)
        << "the tachometer's two needles each hold the row";
    return write(name + ".gau", bytes);
  }

  // The guest address of element `index` of a module, as `info` lists it.
  static std::string ElementAddress(const std::string& gauge, size_t index) {
    const auto m = host::Module::Load(gauge);
    return text::HexNumber(m->elements().at(index).address);
  }

  // The error a scenario stops with, or what it printed when it ran to the end.
  static std::string Error(const std::string& path) {
    std::ostringstream out;
    try {
      cli::Run("run", {path}, out);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "ran: " + out.str();
  }

  fs::path dir_;
};

TEST_F(ScenarioErrors, EachNamesTheFileAndLineAndWhatWasWrongThere) {
  const std::string ap = "gauge " + GaugePath("ap_switch") + "\n";
  const std::string outOfOrder = tachometerWith("rows_out_of_order", 176, 258, 3500.0, 1000.0);
  const std::string notANumber = tachometerWith("row_not_a_number", 40, 159, 1200.0, std::numeric_limits<double>::quiet_NaN());
  const std::string needle = ElementAddress(outOfOrder, 1);
  std::string heights;
  for (size_t i = 0; i <= cli::kMaxDragHeights; ++i) heights += " 1";
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // after the scenario's path
  };
  const Case cases[] = {
      // Lines refused before anything runs.
      {"an unknown step", ap + "\nhover 1 2\n", ":3: unknown step \"hover\""},
      {"a word for a number", ap + "click 1 two\n", ":2: Y \"two\" is not a whole number"},
      {"a short expectation", ap + "expect key 0x1002C\n", ":2: expected \"expect key ID VALUE\""},
      {"a malformed line after good ones", ap + "update\nexpect variable 1\n", ":3: expected \"expect variable ID VALUE\""},
      {"too many drag heights", ap + "drag 15" + heights + "\n", ":2: a drag through 1025 heights (at most 1024)"},
      {"a coordinate wrapping to -1", ap + "click 15 0xFFFFFFFFFFFFFFFF\n", ":2: Y \"0xFFFFFFFFFFFFFFFF\" is not a whole number"},
      {"a coordinate past any gauge", ap + "click 100001 1\n", ":2: X 100001 is not a pixel of a gauge (at most 100000 either way)"},
      {"a negative id", ap + "set -1 5\n", ":2: variable id \"-1\" is not a whole number from 0 to 0xFFFFFFFF"},
      {"an id past 32 bits", ap + "expect key 0x100000000 1\n", ":2: KeyEvent id \"0x100000000\" is not a whole number from 0 to 0xFFFFFFFF"},
      {"a value past 32 bits", ap + "expect key 1 0x100000000\n", ":2: value \"0x100000000\" is not a 32-bit whole number"},
      {"an image without a file", ap + "expect image\n", ":2: expected \"expect image FILE.png [TOLERANCE]\""},
      {"a negative tolerance", ap + "expect image a.png -1\n", ":2: tolerance \"-1\" is not a count of pixels"},
      {"a word for a tolerance", ap + "expect image a.png many\n", ":2: tolerance \"many\" is not a count of pixels"},
      {"a word too many", ap + "expect image a.png 1 2\n", ":2: expected \"expect image FILE.png [TOLERANCE]\""},
      {"a file too large", std::string(cli::kMaxScenarioBytes + 1, '#'),
       ": 1048577 bytes; a scenario file may have at most 1048576 bytes"},
      // Steps that cannot be done.
      {"no gauge yet", "click 1 2\n", ":1: no gauge loaded yet (start with \"gauge FILE.gau\")"},
      {"a module that is not there", "gauge " + (dir_ / "nowhere.gau").string() + "\n",
       ":1: cannot open " + (dir_ / "nowhere.gau").string() + ": No such file or directory"},
      {"a gauge without mouse areas", "gauge " + GaugePath("rpm_gauge") + "\nclick 1 1\n", ":2: rpm_gauge has no mouse areas"},
      {"needle rows out of order, found as the gauge first draws", "set 0x88 2000\ngauge " + outOfOrder + "\n",
       ":2: rows_out_of_order: element 1 (a needle at " + needle + "): calibration row 3 is below the row before it"},
      {"a needle row that is not a number", "gauge " + notANumber + "\n",
       ":1: row_not_a_number: element 1 (a needle at " + needle + "): calibration row 2 has no finite value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("scenario.txt", c.text);
    EXPECT_EQ(Error(path), path + c.message);
  }
}

// The same broken gauge drawn by `render` and judged by `check`: the rows are named as a person
// counts them there too.
TEST_F(ScenarioErrors, RenderAndCheckNameTheBrokenRow) {
  const std::string gauge = tachometerWith("rows_out_of_order", 176, 258, 3500.0, 1000.0);
  std::ostringstream out;
  try {
    cli::Run("render", {gauge, "-o", (dir_ / "out.png").string()}, out);
    ADD_FAILURE() << "rendered";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "rows_out_of_order: element 1 (a needle at " + ElementAddress(gauge, 1) +
                                         "): calibration row 3 is below the row before it");
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.png"));
  std::ostringstream checked;
  EXPECT_EQ(cli::Run("check", {gauge}, checked), 1);
  EXPECT_NE(checked.str().find("calibration row 3 value is below the row before"), std::string::npos) << checked.str();
  EXPECT_EQ(checked.str().find("calibration row 2 value is below"), std::string::npos) << checked.str();
}

}  // namespace
