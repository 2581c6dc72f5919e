// Panels of many gauges: modules share guest machines, each at its own base, with what a machine
// of its own gave it (its own budget, faults that name it and stop only it, everything it held
// freed when it goes), and the panel's memory budget.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <set>
#include <string>

#include "fixtures.h"
#include "gauges.h"
#include "cli/commands.h"
#include "machine_pool.h"
#include "panel/panel.h"
#include "panel_cfg/document.h"

namespace {

using testing_support::GaugePath;
using testing_support::LoadGauge;

constexpr char kManifold[] = "ZAF-M8V-Manifold-Pressure2-v1s";

// A one-window panel listing `gauge` `count` times on a plain background.
std::string ManyGauges(const std::string& gauge, int count) {
  std::string cfg = "[Window Titles]\nwindow00=Many\n\n[Window00]\npixel_size=1024,540\n";
  for (int i = 0; i < count; ++i)
    cfg += "gauge" + std::to_string(i) + "=" + gauge + ", " + std::to_string(i % 16 * 60) + ", " + std::to_string(i / 16 % 9 * 55) + ", 64\n";
  return cfg;
}

std::unique_ptr<panel::Panel> LoadText(const TempDir& dir, const std::string& text, const panel::LoadOptions& options = {}) {
  WriteText(dir / "panel.cfg", text);
  return panel::Panel::Load(panel::Document::Read((dir / "panel.cfg").string()), (dir / "panel.cfg").string(), GAUGE_DIR, options);
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST(PanelScale, CopiesOfOneGaugeShareMachinesAndRunAsOneAlone) {
  TempDir dir;
  constexpr int kCopies = 40;
  auto p = LoadText(dir, ManyGauges(kManifold, kCopies));
  ASSERT_TRUE(p->warnings().empty()) << p->warnings().front().message;
  auto& gauges = p->windows()[0].gauges;
  ASSERT_EQ(gauges.size(), size_t{kCopies});
  constexpr size_t kMachines = (kCopies + host::MachinePool::kModulesPerMachine - 1) / host::MachinePool::kModulesPerMachine;
  EXPECT_EQ(p->machines().machines(), kMachines);

  auto alone = LoadGauge("manifold_gauge");
  alone->start();
  std::set<std::pair<const guest::Machine*, uint32_t>> bases;
  std::set<const guest::Machine*> machines;
  for (auto& g : gauges) {
    ASSERT_TRUE(g.module) << g.error;
    bases.emplace(&g.module->machine(), g.module->base());
    machines.insert(&g.module->machine());
    EXPECT_EQ(g.module->frame().pixels, alone->frame().pixels) << "a relocated copy draws what the module alone draws";
    // The pictures are decoded once for all the copies.
    EXPECT_EQ(&g.module->bitmap(g.module->elements()[0].resourceId), &gauges[0].module->bitmap(gauges[0].module->elements()[0].resourceId));
  }
  EXPECT_EQ(bases.size(), size_t{kCopies}) << "each copy at a base of its own in its machine";
  EXPECT_EQ(machines.size(), kMachines);
  for (const guest::Machine* m : machines)
    EXPECT_TRUE(bases.count({m, alone->image().imageBase})) << "the first copy in a machine keeps the preferred base";

  // Every copy counts the same instructions as the module alone, and drives its own needle.
  p->simulator().setVariable(0x98, 20000);
  p->update();
  alone->simulator().setVariable(0x98, 20000);
  alone->update();
  alone->draw();
  for (auto& g : gauges) {
    g.module->draw();
    EXPECT_EQ(g.module->lastInstructions(), alone->lastInstructions());
    EXPECT_EQ(g.module->frame().pixels, alone->frame().pixels);
  }
}

TEST(PanelScale, ModulesSharingAMachineKeepTheirOwnBudgetAndFaults) {
  host::MachinePool pool;
  host::ModuleOptions starved;
  starved.machine = pool.get();
  starved.budget = 40;
  auto hungry = LoadGauge("manifold_gauge", starved);
  host::ModuleOptions plain;
  plain.machine = pool.get();
  auto neighbour = LoadGauge("rpm_gauge", plain);
  ASSERT_EQ(&hungry->machine(), &neighbour->machine());

  try {
    hungry->start();
    FAIL() << "GaugeInstall ran within 40 instructions";
  } catch (const guest::Fault& f) {
    EXPECT_EQ(f.kind, guest::FaultKind::Budget);
    EXPECT_NE(f.routine.find("manifold_gauge"), std::string::npos) << f.routine;
  }
  // The neighbour runs under the default budget, and the machine goes on after the fault.
  neighbour->start();
  EXPECT_GT(neighbour->frame().width, 0);
  neighbour->update();
  neighbour->draw();
}

TEST(PanelScale, AModuleGoneLeavesNothingInItsMachine) {
  host::MachinePool pool;
  host::ModuleOptions options;
  options.machine = pool.get();
  auto stays = LoadGauge("manifold_gauge", options);
  stays->start();
  guest::Machine& machine = stays->machine();
  const size_t traps = machine.liveTraps(), allocations = machine.liveAllocations();
  uint32_t firstBase = 0;
  for (int round = 0; round < 50; ++round) {
    auto m = LoadGauge(round % 2 ? "cowl_flaps" : "rpm_gauge", options);
    m->start();
    ASSERT_NE(m->base(), stays->base());
    if (round == 0) firstBase = m->base();
    EXPECT_EQ(m->base(), firstBase) << "the range of the module before is free again";
    EXPECT_GT(machine.liveTraps(), traps);
    if (!m->mouseAreas().empty()) {  // a click makes the DirectSound objects of a gauge with sound
      const host::MouseAreaView& a = m->mouseAreas()[0];
      m->press(a.x + a.width / 2, a.y + a.height / 2);
      m->release(a.x + a.width / 2, a.y + a.height / 2);
    }
  }
  EXPECT_EQ(machine.liveTraps(), traps);
  EXPECT_EQ(machine.liveAllocations(), allocations);
  EXPECT_EQ(pool.machines(), size_t{1});
  // The module that stayed still works.
  stays->update();
  stays->draw();
}

struct BudgetCase {
  const char* what;
  uint64_t budgetInGauges;  // 0: the default budget
  int loaded;
};

TEST(PanelScale, GaugesPastTheMemoryBudgetArePlaceholdersWithOneWarning) {
  TempDir dir;
  constexpr int kGauges = 12;
  // What one copy holds, as the budget counts it.
  uint64_t perGauge = 0;
  {
    auto one = LoadText(dir, ManyGauges(kManifold, 1));
    perGauge = one->memoryUsed();
  }
  ASSERT_GT(perGauge, 0u);
  const BudgetCase cases[] = {
      {"the default budget", 0, kGauges},
      {"room for five", 5, 5},
      {"room for none", 0, 0},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.what);
    panel::LoadOptions options;
    if (c.budgetInGauges > 0) options.memoryBudget = perGauge * c.budgetInGauges + perGauge / 2;
    if (c.loaded == 0) options.memoryBudget = perGauge / 2;
    auto p = LoadText(dir, ManyGauges(kManifold, kGauges), options);
    int loaded = 0;
    for (const auto& g : p->windows()[0].gauges) {
      if (g.module) {
        ++loaded;
      } else {
        EXPECT_NE(g.error.find("memory budget"), std::string::npos) << g.error;
      }
    }
    EXPECT_EQ(loaded, c.loaded);
    EXPECT_LE(p->memoryUsed(), p->memoryBudget());
    if (c.loaded == kGauges) {
      EXPECT_TRUE(p->warnings().empty());
    } else {
      ASSERT_EQ(p->warnings().size(), 1u) << "one warning for all the gauges left out";
      EXPECT_NE(p->warnings()[0].message.find("memory budget of " + std::to_string(options.memoryBudget) + " bytes"), std::string::npos)
          << p->warnings()[0].message;
    }
    p->draw(0);  // placeholders draw
  }
}

TEST(PanelScale, AGaugeCostsLittleMoreThanItsModule) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine are counted as resident";
#endif
  TempDir dir;
  auto warm = LoadText(dir, ManyGauges(kManifold, 1));
  warm->draw(0);
  const long before = ResidentKb();
  constexpr int kMore = 64;
  auto p = LoadText(dir, ManyGauges(kManifold, kMore));
  p->draw(0);
  const long perGauge = (ResidentKb() - before) / kMore;
  // The module's image is 132 KB; a gauge may hold at most a megabyte more.
  EXPECT_LE(perGauge, 132 + 1024) << "KB of resident memory per gauge";
}

}  // namespace

namespace {

// The budgets as command-line options: the panel command and a scenario of many gauges.
TEST(PanelScale, CommandsTakeTheMemoryBudgets) {
  TempDir dir;
  WriteText(dir / "panel.cfg", ManyGauges(kManifold, 20));
  std::ostringstream out;
  const int status = cli::Run("panel", {(dir / "panel.cfg").string(), "--gauges", GAUGE_DIR, "-o", (dir / "out.png").string(),
                                        "--memory-budget", "2"}, out);
  EXPECT_EQ(status, 0) << "the gauges within the budget loaded";
  EXPECT_NE(out.str().find("memory budget of 2 MB"), std::string::npos) << out.str();

  std::string scenario;
  for (int i = 0; i < 1000; ++i) scenario += "gauge " + GaugePath("manifold_gauge") + "\n";
  WriteText(dir / "many.txt", scenario);
  try {
    cli::Run("run", {(dir / "many.txt").string(), "--memory-budget", "4"}, out);
    FAIL() << "a thousand gauges loaded within 4 MB";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("memory budget of 4 MB"), std::string::npos) << e.what();
  }
  // Each module's host memory limit reaches the modules of a panel.
  panel::LoadOptions starved;
  starved.hostMemoryLimit = 64 << 10;
  auto p = LoadText(dir, ManyGauges(kManifold, 2), starved);
  for (const auto& g : p->windows()[0].gauges) EXPECT_NE(g.error.find("host memory"), std::string::npos) << g.error;
  for (const char* bad : {"0", "x", "2000000"}) {
    EXPECT_THROW(cli::Run("panel", {(dir / "panel.cfg").string(), "--gauges", GAUGE_DIR, "-o", "o.png", "--memory-budget", bad}, out),
                 cli::UsageError) << bad;
  }
}

}  // namespace
