// What a scenario run with --render-each leaves behind, checked against the autopilot switch as
// `gaugebench render` draws it off and on: each step's picture shows the state after that step.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cli/commands.h"
#include "gauges.h"
#include "png_picture.h"

namespace testing_support {

// The autopilot switch with variable 0x67 at 0 or 1, rendered by the render command into a
// folder of this call's own, so tests running at the same time never read each other's picture.
inline Picture ApSwitchPicture(bool on) {
  std::string folder = (std::filesystem::temp_directory_path() / "gaugebench_ap_XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  const auto path = std::filesystem::path(folder) / (on ? "on.png" : "off.png");
  std::ostringstream out;
  EXPECT_EQ(cli::Run("render", {GaugePath("ap_switch"), "--set", on ? "0x67=1" : "0x67=0", "-o", path.string()}, out), 0);
  Picture p = ReadPng(path.string());
  std::filesystem::remove_all(folder);
  return p;
}

// Expects step<LINE>.png in `dir` for each line of `onAfter`, showing the switch off or on as
// given, and no other step pictures.
inline void ExpectApSwitchSteps(const std::filesystem::path& dir, const std::map<int, bool>& onAfter) {
  const Picture off = ApSwitchPicture(false), on = ApSwitchPicture(true);
  ASSERT_GT(off.width, 0);
  ASSERT_FALSE(off.rgb == on.rgb) << "the switch looks the same off and on";
  for (const auto& [line, isOn] : onAfter) {
    SCOPED_TRACE("step " + std::to_string(line));
    const Picture step = ReadPng((dir / ("step" + std::to_string(line) + ".png")).string());
    EXPECT_EQ(step.width, off.width);
    EXPECT_EQ(step.height, off.height);
    EXPECT_TRUE(step.rgb == (isOn ? on : off).rgb) << "the picture does not show the switch " << (isOn ? "on" : "off");
  }
  size_t pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) pictures += entry.path().extension() == ".png";
  EXPECT_EQ(pictures, onAfter.size());
}

}  // namespace testing_support
