// The autopilot switch as built: clicks on both halves against the host variable, the edges of
// the halves, the closed loop through the simulator, and its Icon root's size pair.
#include <gtest/gtest.h>

#include <sstream>

#include "gauges.h"
#include "layout.h"

namespace {

using testing_support::LoadGauge;

// The host variable the switch reads, and the KeyEvent it sends with value 1 or 0.
constexpr uint32_t kAutopilot = 0x67;
constexpr uint32_t kKeyEvent = 0x1002C;

// The simulator's recorded events as (id, value) pairs in send order; they accumulate until
// clearEvents.
std::vector<std::pair<uint32_t, int32_t>> Keys(host::Module& m) {
  std::vector<std::pair<uint32_t, int32_t>> keys;
  for (const auto& e : m.simulator().events()) keys.emplace_back(e.id, e.value);
  return keys;
}

TEST(ApSwitch, EachHalfActsOnlyAgainstTheOppositePosition) {
  struct Case {
    double value;
    std::vector<std::pair<uint32_t, int32_t>> up, down;
  };
  // The upper half sends value 1 only when the variable is exactly 0, and the lower half sends 0
  // only at exactly 1. For 0.5, 2 and -1 neither half sends anything.
  const Case cases[] = {
      {0.0, {{kKeyEvent, 1}}, {}},
      {1.0, {}, {{kKeyEvent, 0}}},
      {0.5, {}, {}},
      {2.0, {}, {}},
      {-1.0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto m = LoadGauge("ap_switch");
    m->simulator().setVariable(kAutopilot, c.value);
    testing_support::Start(*m);
    // With no simulator rule, the variable stays as set whatever is clicked.
    std::istringstream noRules;
    m->simulator().loadRules(noRules, "no rules");
    EXPECT_TRUE(m->press(15, 10));  // upper half
    m->release(15, 10);
    EXPECT_EQ(Keys(*m), c.up);
    // Without this the lower half's check would also see the upper half's event.
    m->simulator().clearEvents();
    EXPECT_TRUE(m->press(15, 60));  // lower half
    m->release(15, 60);
    EXPECT_EQ(Keys(*m), c.down);
  }
}

TEST(ApSwitch, RepeatedClicksBeforeTheVariableChangesEachSendAgain) {
  auto m = LoadGauge("ap_switch");
  testing_support::Start(*m);
  std::istringstream noRules;
  m->simulator().loadRules(noRules, "no rules");
  // With the rules emptied the variable stays 0, so each of the three upper clicks sends
  // (kKeyEvent, 1) again rather than only the first.
  for (int i = 0; i < 3; ++i) {
    m->press(20, 20);
    m->release(20, 20);
  }
  EXPECT_EQ(Keys(*m), (std::vector<std::pair<uint32_t, int32_t>>(3, {kKeyEvent, 1})));
}

// (The band between the halves, the left columns and the top row: mouse_edges_test.cpp.)
TEST(ApSwitch, TheEdgesOfBothHalvesAnswerAndOnlyTheUpperSendsAtZero) {
  auto m = LoadGauge("ap_switch");
  testing_support::Start(*m);
  // The edges of the areas answer.
  EXPECT_TRUE(m->press(5, 1));
  EXPECT_TRUE(m->press(31, 24));
  EXPECT_TRUE(m->press(5, 46));
  EXPECT_TRUE(m->press(31, 69));
  EXPECT_EQ(Keys(*m).size(), 2u) << "value 0: the two upper clicks send, the lower ones do not";
}

TEST(ApSwitch, ClickUpThenUpdateShowsTheLeverUp) {
  auto m = LoadGauge("ap_switch");
  testing_support::Start(*m);
  const uint32_t root = m->rootElement();
  EXPECT_EQ(m->shownValue(root), 0.0);
  const render::Image down = m->frame();
  // Here the default rules stay loaded, so the press alone sets the variable to 1. The shown value
  // follows only after update, and the drawn frame then matches bitmap 1003.
  EXPECT_TRUE(m->press(15, 10));
  EXPECT_EQ(m->simulator().variable(kAutopilot), 1.0);
  m->update();
  m->draw();
  EXPECT_EQ(m->shownValue(root), 1.0);
  EXPECT_TRUE(m->frame().pixels == m->bitmap(1003).pixels) << "picture 1 is bitmap 1003";
  EXPECT_TRUE(down.pixels == m->bitmap(1000).pixels);
  // And back down.
  EXPECT_TRUE(m->press(15, 60));
  m->update();
  EXPECT_EQ(m->shownValue(root), 0.0);
}

// Install must make exactly three host calls in this order. The mouse-area call's third argument
// points at the size pair 32 by 70, which is word 1 of picture 0's ImageRecord, and its second
// argument is the gauge header.
TEST(ApSwitch, InstallPassesTheFirstPicturesSizeAndKillUnregistersFirst) {
  auto m = LoadGauge("ap_switch");
  m->install();
  const auto& calls = m->serviceCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "HostInstallElements");
  EXPECT_EQ(calls[1].name, "HostInstallMouseAreas");
  EXPECT_EQ(calls[2].name, "HostRegisterMouseAreas");
  const uint32_t pair = calls[1].args[2];
  EXPECT_EQ(m->machine().read32(pair), 32u);
  EXPECT_EQ(m->machine().read32(pair + 4), 70u);
  const uint32_t pictures = m->machine().read32(m->rootElement() + 4 * layout::icon::pictures);
  EXPECT_EQ(pair, m->machine().read32(pictures) + 4) << "word 1 of picture 0's ImageRecord";
  EXPECT_EQ(calls[1].args[1], m->gaugeHeader());
  m->serviceCalls().clear();
  // Kill unregisters the mouse areas before killing the elements, and after that a press finds no
  // handler.
  m->kill();
  ASSERT_EQ(m->serviceCalls().size(), 2u);
  EXPECT_EQ(m->serviceCalls()[0].name, "HostUnregisterMouseAreas");
  EXPECT_EQ(m->serviceCalls()[1].name, "HostKillElements");
  EXPECT_FALSE(m->press(15, 10)) << "no handler runs after unregister";
}

TEST(ApSwitch, EntryStoresNothingAndModuleRoutinesAreDistinct) {
  auto m = LoadGauge("ap_switch");
  // The two linkage words must differ. After load, ap_switch's moduleInstance is still 0, while
  // quadrant's already holds the module's base address.
  EXPECT_NE(m->machine().read32(m->linkage() + 4), m->machine().read32(m->linkage() + 8));
  const auto instance = m->symbolAddress("moduleInstance");
  ASSERT_TRUE(instance.has_value());
  EXPECT_EQ(m->machine().read32(*instance), 0u);
  auto q = LoadGauge("quadrant");
  EXPECT_NE(q->machine().read32(q->linkage() + 4), q->machine().read32(q->linkage() + 8));
  EXPECT_EQ(q->machine().read32(*q->symbolAddress("moduleInstance")), q->base());
}

}  // namespace
