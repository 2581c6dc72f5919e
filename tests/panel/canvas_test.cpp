// Window pictures redrawn only where they changed: after every kind of change the kept picture
// equals one drawn whole afresh, and the rectangles reported hold every pixel that changed.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "fixtures.h"
#include "gauges.h"
#include "panel/canvas.h"
#include "panel/panel.h"

namespace {

constexpr render::Rgba kGrey{60, 62, 66, 255};

// The pixels that differ between two pictures of one size lie inside the rectangles, which lie
// inside the picture and do not overlap.
void ExpectChangesCovered(const render::Image& before, const render::Image& after, const std::vector<panel::Rect>& changed) {
  const panel::Rect whole{0, 0, after.width, after.height};
  for (size_t i = 0; i < changed.size(); ++i) {
    EXPECT_EQ(panel::intersection(changed[i], whole), changed[i]) << "rectangle " << i << " leaves the window";
    for (size_t j = i + 1; j < changed.size(); ++j)
      EXPECT_TRUE(panel::intersection(changed[i], changed[j]).empty()) << "rectangles " << i << " and " << j << " overlap";
  }
  int uncovered = 0;
  for (int y = 0; y < after.height; ++y)
    for (int x = 0; x < after.width; ++x) {
      if (before.pixels[static_cast<size_t>(y) * after.width + x] == after.pixels[static_cast<size_t>(y) * after.width + x]) continue;
      bool inside = false;
      for (const panel::Rect& r : changed) inside = inside || !panel::intersection(r, {x, y, 1, 1}).empty();
      uncovered += !inside;
    }
  EXPECT_EQ(uncovered, 0) << "changed pixels outside the reported rectangles";
}

int64_t Area(const std::vector<panel::Rect>& rects) {
  int64_t a = 0;
  for (const panel::Rect& r : rects) a += int64_t{r.width} * r.height;
  return a;
}

// On a 600 x 300 grey window (2 pixels a mm): a quadrant enlarged, a tachometer shrunk over its
// right side, the autopilot switch at its own size over both, and a gauge that is not there (a
// placeholder) over the quadrant's left edge.
constexpr const char* kOverlapping =
    "gauge00=KT7-Quad, 100, 50, 380\n"
    "gauge01=ZAF-M8V-RPM2-v1s, 380, 20, 150\n"
    "gauge02=VOLMAR.PILOT.AP.SWITCH, 400, 60, 32\n"
    "gauge03=NoSuchGauge, 80, 70, 60, 40\n";

TEST(Canvas, EachDrawEqualsAWholeDrawAfterEveryKindOfChange) {
  TempDir dir;
  WriteBmp(dir / "back.bmp", 600, 300, kGrey);
  WriteText(dir / "panel.cfg", std::string("[Window00]\nfile=back.bmp\nsize_mm=300,150\n") + kOverlapping);
  auto p = panel::Panel::Load((dir / "panel.cfg").string(), GAUGE_DIR);
  ASSERT_EQ(p->warnings().size(), 1u);  // the missing gauge
  host::Simulator& s = p->simulator();
  auto& g = p->windows()[0].gauges;
  ASSERT_TRUE(g[0].module && g[1].module && g[2].module && !g[3].module);

  struct Step {
    const char* what;
    std::function<void()> change;
    int64_t mostRedrawn;  // pixels of the window redrawn at most
  };
  constexpr int64_t kNone = 0, kPart = 600 * 300 / 4, kAny = 600 * 300;
  const Step steps[] = {
      {"nothing", [] {}, kNone},
      {"the needle moves under the switch", [&] { s.setVariable(0x88, 21000); }, kPart},
      {"a throttle moves under the tachometer and the placeholder", [&] { s.setVariable(0x80, 9000), s.setVariable(0xA3, 15000); }, kPart},
      {"the switch on top turns on", [&] { s.setVariable(0x67, 1); }, kPart},
      {"the switch moves onto the quadrant's levers", [&] { g[2].x = 230, g[2].y = 90; }, kPart},
      {"the tachometer grows past the window's right edge", [&] { g[1].w = 260, g[1].h = 260; }, kAny},
      {"the placeholder moves over the switch and shrinks to a sliver", [&] { g[3].x = 228, g[3].y = 95, g[3].w = 2, g[3].h = 1; }, kPart},
      {"the quadrant moves partly above the window while a needle moves",
       [&] { g[0].y = -30, s.setVariable(0x88, 3000); }, kAny},
      {"a gauge goes outside the window", [&] { g[2].x = -500; }, kPart},
      {"it comes back and everything changes at once",
       [&] { g[2].x = 120, g[2].y = 40, s.setVariable(0x67, 0), s.setVariable(0x80, 0), s.setVariable(0x88, 12000); }, kAny},
  };
  std::vector<panel::Rect> changed;
  render::Image before = p->draw(0, changed);
  ASSERT_EQ(changed, (std::vector<panel::Rect>{{0, 0, 600, 300}}));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    p->update();
    const render::Image& kept = p->draw(0, changed);
    panel::Canvas fresh;
    std::vector<panel::Rect> all;
    const render::Image& whole = fresh.compose(p->windows()[0], all);
    ASSERT_EQ(kept.width, whole.width);
    EXPECT_TRUE(kept.pixels == whole.pixels);
    ExpectChangesCovered(before, kept, changed);
    EXPECT_LE(Area(changed), step.mostRedrawn);
    before = kept;
  }
  EXPECT_TRUE(p->draw(0).pixels == before.pixels);  // the picture by value is the same one
}

// Placeholders alone, in a window built here: their lines reach past boxes under three pixels
// wide, and a box dragged across another must leave nothing behind.
TEST(Canvas, PlaceholdersOfAnySizeLeaveNothingBehind) {
  panel::Window w;
  w.background = render::makeImage(40, 30, kGrey);
  for (int i = 0; i < 3; ++i) w.gauges.emplace_back();
  const struct {
    int x, y, w, h;
  } boxes[][3] = {
      {{5, 5, 20, 15}, {10, 8, 1, 1}, {0, 0, 2, 2}},
      {{6, 5, 20, 15}, {12, 8, 2, 1}, {38, 28, 5, 5}},
      {{-3, 20, 8, 3}, {12, 9, 1, 3}, {39, 29, 1, 1}},
      {{30, -1, 12, 4}, {1, 1, 3, 1}, {20, 10, 0, 5}},
  };
  panel::Canvas kept;
  std::vector<panel::Rect> changed;
  render::Image before = kept.compose(w, changed);
  for (const auto& step : boxes) {
    for (int i = 0; i < 3; ++i) {
      panel::Placement& p = w.gauges[static_cast<size_t>(i)];
      p.x = step[i].x, p.y = step[i].y, p.w = step[i].w, p.h = step[i].h;
    }
    const render::Image& now = kept.compose(w, changed);
    panel::Canvas fresh;
    std::vector<panel::Rect> all;
    EXPECT_TRUE(now.pixels == fresh.compose(w, all).pixels) << "after moving to (" << step[0].x << ", " << step[0].y << ")";
    ExpectChangesCovered(before, now, changed);
    before = now;
  }
}

// A gauge frame drawn again only where its pictures moved is the frame a fresh copy of the module
// draws whole for the same values, and what the frame reports as changed holds every pixel that
// changed: every gauge of the release, through a random walk of the values they show.
TEST(GaugeFrame, DrawnWhereItChangedEqualsAWholeDraw) {
  struct Variable {
    uint32_t id;
    int top;  // values 0 to top
  };
  const Variable variables[] = {{0x98, 68000}, {0xBB, 68000}, {0x88, 24000}, {0xAB, 24000}, {0x80, 16384},
                                {0xA3, 16384}, {0x81, 16384}, {0xA4, 16384}, {0x82, 16384}, {0xA5, 16384},
                                {0x162, 3},     {0x67, 1}};
  for (const char* deliverable : {"manifold_gauge", "rpm_gauge", "quadrant", "ap_switch", "cowl_flaps", "prop_feather_a",
                                  "marker_lights_a", "panel_switch_a"}) {
    SCOPED_TRACE(deliverable);
    auto kept = testing_support::LoadGauge(deliverable);
    testing_support::Start(*kept);
    kept->takeDamage();
    std::mt19937 random(7);
    std::vector<std::pair<uint32_t, double>> values;
    for (int step = 0; step < 12; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      // Most steps change a few values, some none.
      for (int k = static_cast<int>(random() % 4); k > 0; --k) {
        const Variable& v = variables[random() % std::size(variables)];
        values.emplace_back(v.id, static_cast<double>(random() % (static_cast<uint32_t>(v.top) + 1)));
        kept->simulator().setVariable(v.id, values.back().second);
      }
      const render::Image before = kept->frame();
      kept->update();
      kept->draw();
      const host::Module::FrameDamage damage = kept->takeDamage();
      auto fresh = testing_support::LoadGauge(deliverable);
      for (const auto& [id, value] : values) fresh->simulator().setVariable(id, value);
      testing_support::Start(*fresh);
      ASSERT_TRUE(kept->frame().pixels == fresh->frame().pixels);
      int uncovered = 0;
      for (int y = 0; y < before.height && !damage.whole; ++y)
        for (int x = 0; x < before.width; ++x) {
          if (before.at(x, y) == kept->frame().at(x, y)) continue;
          bool inside = false;
          for (const render::Rect& r : damage.parts) inside = inside || (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height);
          uncovered += !inside;
        }
      EXPECT_EQ(uncovered, 0) << "changed pixels the frame did not report";
    }
  }
}

}  // namespace
