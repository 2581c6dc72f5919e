// A scenario's `gauge` line that finds no module names every folder it looked in, in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands.h"
#include "gauges.h"

namespace {

namespace fs = std::filesystem;

// Makes a fresh folder named by the process id, with an empty "modules" subfolder for --gauges to
// search, and removes the folder at the end.
TEST(ScenarioGaugeLine, AModuleNotFoundNamesEveryFolderSearched) {
  const fs::path dir = fs::temp_directory_path() / ("gaugebench_gauge_line_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "modules");
  const std::string scenario = (dir / "s.txt").string();
  std::ofstream(scenario) << "# a module that is in neither folder\ngauge nonsuch.gau\n";
  // With --gauges, the message names that folder before the scenario's own folder; without it,
  // only the scenario's folder is named, followed by a hint.
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--gauges", (dir / "modules").string()},
       "s.txt:2: no module nonsuch.gau in " + (dir / "modules").string() + ", " + dir.string()},
      {{}, "s.txt:2: no module nonsuch.gau in " + dir.string() + " (give --gauges DIR to look in a folder of modules first)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {scenario};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::ostringstream out;
    try {
      // Run must throw, so reaching the next line is a failure.
      cli::Run("run", args, out);
      ADD_FAILURE() << "ran without the module";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Found in --gauges, it loads.
  std::ofstream(scenario) << "gauge ap_switch.gau\n";
  // The scenario is rewritten to name a module that GAUGE_DIR holds, so the same lookup succeeds
  // and Run returns 0.
  std::ostringstream out;
  EXPECT_EQ(cli::Run("run", {scenario, "--gauges", GAUGE_DIR}, out), 0) << out.str();
  fs::remove_all(dir);
}

}  // namespace
