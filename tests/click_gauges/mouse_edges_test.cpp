// Every clicking gauge and both controls through one table: points just outside the mouse areas
// (gaps, bands, edges, labels) answer nothing at all, and points on the areas' own edges answer.
#include "click_support.h"
#include "pe/pe.h"

namespace {

using namespace click_gauges;
using testing_support::LoadGauge;

using Point = std::pair<int32_t, int32_t>;

struct Edges {
  const char* deliverable;
  std::vector<Point> inside, outside;
};

const std::vector<Point> kQuadrantGaps = {{0, 30},  {24, 30},  {25, 30},  {49, 30},  {53, 30},  {92, 30}, {93, 30},
                                          {94, 30}, {133, 30}, {136, 30}, {162, 30}, {163, 30}, {189, 30}};
const std::vector<Point> kQuadrantStripEnds = {{1, 30},  {23, 30},  {26, 30},  {48, 30},  {54, 30},  {91, 30},
                                               {95, 30}, {132, 30}, {137, 30}, {161, 30}, {164, 30}, {188, 30}};
const std::vector<Point> kMarkerInside = {{80, 170}, {130, 170}};
const std::vector<Point> kMarkerOutside = {{105, 170}, {110, 170}, {114, 189}, {85, 190}, {135, 200},
                                           {85, 149},  {64, 170},  {155, 170}, {108, 60}};
const std::vector<Point> kFeatherInside = {{20, 24}, {20, 25}, {0, 24}, {25, 10}, {25, 49}};
const std::vector<Point> kFeatherOutside = {{51, 10}, {20, 55}, {50, 0}, {52, 30}, {0, 50}, {49, 58}};
const std::vector<Point> kSwitchInside = {{-5, 10}, {-10, 0}, {29, 19}, {-10, 19}, {15, 10}};
const std::vector<Point> kSwitchOutside = {{15, 24}, {31, 5}, {30, 0}, {-11, 10}, {0, 20}, {15, 27}};

const Edges kEdges[] = {
    // The OFF labels and the rest of the placard; the corners of the six push areas.
    {"cowl_flaps",
     {{0, 90}, {24, 114}, {90, 90}, {114, 114}, {270, 90}, {294, 114}},
     {{30, 100}, {75, 100}, {150, 100}, {210, 100}, {255, 100}, {299, 100}, {25, 100}, {0, 89}, {24, 115}, {100, 50},
      {295, 114}, {180, 89}}},
    // Beside the HI and LO boxes.
    {"marker_lights_a", kMarkerInside, kMarkerOutside},
    {"marker_lights_b", kMarkerInside, kMarkerOutside},
    // Past the two halves of the button.
    {"prop_feather_a", kFeatherInside, kFeatherOutside},
    {"prop_feather_b", kFeatherInside, kFeatherOutside},
    // The area reaches left of the button and stops short of its right and bottom.
    {"panel_switch_a", kSwitchInside, kSwitchOutside},
    {"panel_switch_b", kSwitchInside, kSwitchOutside},
    // The band between the halves, the left columns and the top row.
    {"ap_switch", {{5, 1}, {31, 24}, {5, 46}, {31, 69}}, {{15, 25}, {15, 35}, {15, 45}, {4, 10}, {0, 60}, {15, 0}, {32, 10}, {15, 70}}},
    // The gaps between the six lever strips, and the strips' own ends.
    {"quadrant", kQuadrantStripEnds, kQuadrantGaps},
};

// The bytes of the module's writable sections: every module variable.
std::vector<uint8_t> ModuleData(host::Module& m) {
  std::vector<uint8_t> bytes;
  for (const pe::Section& s : m.image().sections) {
    if (!s.writable()) continue;
    const std::vector<uint8_t> section = m.machine().readBytes(m.base() + s.virtualAddress, s.extent());
    bytes.insert(bytes.end(), section.begin(), section.end());
  }
  return bytes;
}

TEST(MouseEdges, PointsOutsideTheAreasAnswerNothingAndTheAreasEdgesAnswer) {
  for (const Edges& g : kEdges) {
    SCOPED_TRACE(g.deliverable);
    auto m = LoadGauge(g.deliverable);
    testing_support::Start(*m);
    const render::Image before = m->frame();
    const std::vector<uint8_t> data = ModuleData(*m);
    ASSERT_FALSE(data.empty());
    for (auto [x, y] : g.outside) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_FALSE(m->press(x, y));
      m->release(x, y);
    }
    EXPECT_EQ(TakeLog(*m), Log{}) << "no sound, no event";
    EXPECT_TRUE(ModuleData(*m) == data) << "a module variable changed";
    m->update();
    m->draw();
    EXPECT_TRUE(m->frame().pixels == before.pixels) << "the picture changed";
    for (auto [x, y] : g.inside) EXPECT_TRUE(Click(*m, x, y)) << x << "," << y << " does not answer";
  }
}

}  // namespace
