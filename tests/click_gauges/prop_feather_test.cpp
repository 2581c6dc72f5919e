// The feather button as built, both builds through one table: the button's two positions, the
// build's KeyEvents, the edges of the two halves, and state kept across kill and install.
#include "click_support.h"

namespace {

using namespace click_gauges;
using testing_support::LoadGauge;

constexpr uint32_t kClick = 6001;

struct Build {
  const char* deliverable;
  uint32_t outEvent, inEvent;
};
const Build kBuilds[] = {
    {"prop_feather_a", 0x101D8, 0x101DC},
    {"prop_feather_b", 0x101D3, 0x101D7},
};

// Position codes as the module stores them in featherButtonPosition, next to the picture numbers
// the button shows; IN is code 2 but picture 1, so a test must check both.
constexpr int32_t kOut = 0, kIn = 2;
constexpr double kOutPicture = 0.0, kInPicture = 1.0;

struct Feather {
  std::unique_ptr<host::Module> m;
  uint32_t button = 0;

  // Loads and starts the build; element 1 is taken as the button, and at() throws if the build
  // installs fewer than two elements.
  explicit Feather(const Build& b) : m(LoadGauge(b.deliverable)) {
    testing_support::Start(*m);
    button = m->elements().at(1).address;
  }
  // The update after the click lets the host refresh its shown value before ExpectButton compares
  // it.
  bool ClickAt(int32_t x, int32_t y) {
    const bool hit = Click(*m, x, y);
    m->update();
    return hit;
  }
  // The module's position word, the icon's stored value and the host's shown value must all agree.
  void ExpectButton(int32_t position, double picture) {
    EXPECT_EQ(ModuleWord(*m, "featherButtonPosition"), position);
    EXPECT_EQ(IconValue(*m, button), picture);
    EXPECT_EQ(m->shownValue(button), picture);
  }
};

TEST(PropFeather, ClicksMoveTheButtonAndSendTheBuildsEventOnEachChange) {
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.deliverable);
    Feather f(b);
    f.ExpectButton(kOut, kOutPicture);
    struct Step {
      const char* what;
      int32_t y;
      Log log;
      int32_t position;
      double picture;
    };
    // A KeyEvent goes out only when the position changes: the first click lands on the upper half
    // while the button is already OUT after load, so it only sounds. Row 49 is the lower half's
    // bottom edge.
    const Step steps[] = {
        {"upper half right after load", 10, {Sound(kClick)}, kOut, kOutPicture},
        {"lower half", 40, {Sound(kClick), Key(b.inEvent)}, kIn, kInPicture},
        {"lower half again", 40, {Sound(kClick)}, kIn, kInPicture},
        {"upper half", 10, {Sound(kClick), Key(b.outEvent)}, kOut, kOutPicture},
        {"upper half again", 10, {Sound(kClick)}, kOut, kOutPicture},
        {"lower half once more", 49, {Sound(kClick), Key(b.inEvent)}, kIn, kInPicture},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      EXPECT_TRUE(f.ClickAt(25, s.y));
      EXPECT_EQ(TakeLog(*f.m), s.log);
      f.ExpectButton(s.position, s.picture);
    }
  }
}

// (Points outside the halves: mouse_edges_test.cpp.)
TEST(PropFeather, HalvesMeetBetweenRows24And25) {
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.deliverable);
    Feather f(b);
    // (20, 24) is the upper half: out already, so only the click. (20, 25) is the lower half.
    EXPECT_TRUE(f.ClickAt(20, 24));
    EXPECT_EQ(TakeLog(*f.m), Log{Sound(kClick)});
    EXPECT_TRUE(f.ClickAt(20, 25));
    EXPECT_EQ(TakeLog(*f.m), (Log{Sound(kClick), Key(b.inEvent)}));
    // Column 0 on row 24 is still the upper half, so this click moves the button back OUT and
    // sends outEvent.
    EXPECT_TRUE(f.ClickAt(0, 24));
    EXPECT_EQ(TakeLog(*f.m), (Log{Sound(kClick), Key(b.outEvent)}));
  }
}

TEST(PropFeather, LifecycleRoutinesLeaveTheButtonWhereTheLastClickPutIt) {
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.deliverable);
    Feather f(b);
    // Moves the button IN. After kill and install it must still be IN, and the next upper click
    // must send outEvent, which it would not if the position had been reset to OUT.
    f.ClickAt(25, 40);
    f.m->kill();
    testing_support::Start(*f.m);
    f.ExpectButton(kIn, kInPicture);
    // Clears whatever the restart logged, so the next check sees only the click.
    TakeLog(*f.m);
    EXPECT_TRUE(f.ClickAt(25, 10));
    EXPECT_EQ(TakeLog(*f.m), (Log{Sound(kClick), Key(b.outEvent)}));
  }
}

}  // namespace
