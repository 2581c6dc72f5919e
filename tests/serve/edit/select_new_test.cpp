// serve --select-new: the gauges the last install added, read from the install record beside
// panel.cfg, are the ones the editor's state hands the page to select; without a usable record
// the command stops with an error naming the record, before serving.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "serve/edit/edit.h"
#include "gauges.h"
#include "install/folders.h"
#include "install/install.h"
#include "install/install_record.h"
#include "panel_cfg/document.h"
#include "scratch_sim.h"
#include "serve/session/session.h"
#include "sim_fixture.h"

namespace {

using namespace sim_fixture;
using Pairs = std::vector<std::pair<int, int>>;

const char kPanel[] =
    "; Twin Hauler main panel\r\n"
    "[Window Titles]\r\nWindow00=Main Panel\r\nWindow01=Overhead\r\n\r\n"
    "[Window00]\r\nfile=main.bmp\r\nsize_mm=1024\r\nident=MAIN_PANEL\r\n"
    "gauge00=Other!Clock, 10, 300, 120\r\n\r\n"
    "[Window01]\r\nfile=overhead.bmp\r\nsize_mm=800\r\n"
    "gauge00=Other!Fuel, 0, 0, 100\r\n";

// The (window, gauge) pairs of the state's "selectNew", in order.
Pairs SelectNewOf(const std::string& state) {
  std::smatch list;
  EXPECT_TRUE(std::regex_search(state, list, std::regex(R"("selectNew":\[([^\]]*)\])"))) << state;
  Pairs pairs;
  const std::string items = list[1];
  const std::regex item(R"(\{"window":(\d+),"gauge":(\d+)\})");
  for (auto it = std::sregex_iterator(items.begin(), items.end(), item); it != std::sregex_iterator(); ++it)
    pairs.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  return pairs;
}

class SelectNewInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing_support::ScratchSim sim(dir_.path(), kPanel);
    sim_ = sim.sim, panel_ = sim.panel, cfg_ = sim.cfg, ours_ = sim.ours;
  }
  void Install(std::optional<int> window) {
    install::InstallOptions o;
    o.sim = sim_.string(), o.aircraft = "Twin", o.gauges = ours_.string(), o.sample = SAMPLE_PANEL, o.window = window;
    std::ostringstream out;
    ASSERT_EQ(install::Install(o, out), 0);
    EXPECT_NE(out.str().find("\" --select-new\n"), std::string::npos) << out.str();
  }
  // The error LastInstalled gives, which must name the record.
  std::string Refusal() {
    try {
      install::LastInstalled(cfg_.string());
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find((panel_ / install::kRecordName).string()), std::string::npos) << e.what();
      return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
  }

  TempDir dir_{"select_new"};
  fs::path sim_, panel_, cfg_, ours_;
};

TEST_F(SelectNewInstall, TheStateCarriesExactlyTheLinesOfTheLastInstallThatPanelCfgHolds) {
  Install(0);
  Install(1);  // the last install: the same modules, in the overhead window
  const auto records = install::ParseRecords(Read(panel_ / install::kRecordName), "record");
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records.back().lines.size(), 3u);
  Pairs recorded;
  for (const auto& l : records.back().lines) recorded.emplace_back(l.window, l.number);

  // What panel.cfg holds at those numbers is the recorded line, word for word.
  const panel::Document doc = panel::Document::Read(cfg_.string());
  const panel::Config config = doc.parse();
  for (const auto& l : records.back().lines) {
    EXPECT_EQ(l.window, 1);
    bool found = false;
    for (const auto& w : config.windows)
      for (const auto& g : w.gauges)
        if (w.number == l.window && g.number == l.number) {
          found = true;
          EXPECT_NE(l.text.find("=" + g.name + ","), std::string::npos) << l.text;
        }
    EXPECT_TRUE(found) << l.text;
  }

  Pairs selected;
  for (const install::AddedGauge& g : install::LastInstalled(cfg_.string())) selected.emplace_back(g.window, g.number);
  EXPECT_EQ(selected, recorded);

  serve::Session session(cfg_.string(), (sim_ / "Gauges").string());
  serve::Editor editor(session, cfg_.string(), (sim_ / "Gauges").string());
  EXPECT_EQ(SelectNewOf(editor.state()), Pairs{}) << "nothing to select unless asked";
  editor.selectNew(selected);
  EXPECT_EQ(SelectNewOf(editor.state()), recorded);

  // A gauge removed on the page is no longer offered; the others stay in order.
  SelectNewOf(editor.remove(recorded[1].first, recorded[1].second));
  EXPECT_EQ(SelectNewOf(editor.state()), (Pairs{recorded[0], recorded[2]}));
}

TEST_F(SelectNewInstall, LinesRemovedOrReplacedSinceAreLeftOut) {
  Install(std::nullopt);
  const auto records = install::ParseRecords(Read(panel_ / install::kRecordName), "record");
  ASSERT_EQ(records.back().lines.size(), 3u);
  const auto& first = records.back().lines[0];
  const auto& second = records.back().lines[1];
  panel::Document doc = panel::Document::Read(cfg_.string());
  doc.remove(first.window, first.number);
  // The second's number now names another gauge.
  std::string bytes = doc.bytes();
  const size_t at = bytes.find(second.text);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, second.text.size(), "gauge" + std::string(second.number < 10 ? "0" : "") + std::to_string(second.number) + "=Other!Clock, 1, 2, 30");
  Write(cfg_, bytes);
  const auto left = install::LastInstalled(cfg_.string());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].window, records.back().lines[2].window);
  EXPECT_EQ(left[0].number, records.back().lines[2].number);

  // None left: the error names the record.
  Write(cfg_, kPanel);
  EXPECT_NE(Refusal().find("added no gauge line"), std::string::npos);
}

TEST_F(SelectNewInstall, NoRecordOrAnUnreadableOneIsAClearErrorBeforeServing) {
  EXPECT_NE(Refusal().find("no install record"), std::string::npos);
  // The command stops with that error; it would otherwise serve until stopped.
  std::ostringstream out;
  try {
    cli::Run("serve", {cfg_.string(), "--gauges", ours_.string(), "--port", "0", "--select-new"}, out);
    ADD_FAILURE() << "served";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find((panel_ / install::kRecordName).string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(out.str(), "");

  Write(panel_ / install::kRecordName, "install\t2026-12-12 21:58:03\nline added\t[Window00]\tgaugeXX\n");
  EXPECT_NE(Refusal().find("not a line of an install record"), std::string::npos);
  Write(panel_ / install::kRecordName, std::string(5u << 20, 'x'));
  Refusal();
  fs::remove(panel_ / install::kRecordName);
  fs::create_directory(panel_ / install::kRecordName);
  Refusal();
}

}  // namespace
