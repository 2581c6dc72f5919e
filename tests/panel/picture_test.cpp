// Resized gauges: the pixels drawScaled makes, worked out by hand on images of a few pixels.
// Shrinking averages the covered source area, enlarging blends the nearest four (edges held),
// and see-through or faint source pixels let the window below show through in proportion.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "panel/picture.h"

namespace {

using render::Rgba;

// Every colour in these cases is Shade(v) for a level v: red rises with v, green falls and blue
// stays, so a blend of shades (and a blend over the Shade(60) window) is the shade of the same
// blend of levels, and a weight or channel taken from the wrong place shows in some channel.
Rgba Shade(int v) { return Rgba{static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), 40, 255}; }
constexpr int kWindow = 60;

struct Source {
  int v;
  int a = 255;  // 0 is see-through
};
constexpr Source kClear{0, 0};

struct Case {
  const char* what;
  int sourceWidth, sourceHeight;
  std::vector<Source> source;
  int windowWidth, windowHeight;
  int x, y, w, h;
  std::optional<render::Rect> clip;
  std::vector<int> want;  // the window's levels afterwards, row by row
};

TEST(DrawScaled, MakesTheAreaAverageShrinkingAndTheBilinearBlendEnlarging) {
  const Case cases[] = {
      // Shrinking: each window pixel is the mean of the source area it covers.
      {"four pixels into one", 2, 2, {{20}, {40}, {60}, {120}}, 1, 1, 0, 0, 1, 1, {}, {60}},
      {"a pixel and a half each: 2/3 + 1/3 and 1/3 + 2/3", 3, 1, {{0}, {90}, {180}}, 2, 1, 0, 0, 2, 1, {}, {30, 150}},
      {"halved in height, width kept", 2, 2, {{0}, {100}, {100}, {200}}, 2, 1, 0, 0, 2, 1, {}, {50, 150}},
      {"half see-through: half the window shows", 2, 1, {{200}, kClear}, 1, 1, 0, 0, 1, 1, {}, {130}},
      {"a faint pixel weighs by its alpha: cover 0.6 of level 70/0.6", 2, 1, {{100}, {200, 51}}, 1, 1, 0, 0, 1, 1, {}, {94}},
      {"all see-through: the window untouched", 2, 2, {kClear, kClear, kClear, kClear}, 1, 1, 0, 0, 1, 1, {}, {60}},
      // Enlarging: pixel centres map to source positions, blended between the two nearest on
      // each axis, the edge pixels held beyond the source's first and last centres.
      {"doubled along a row", 2, 1, {{0}, {100}}, 4, 1, 0, 0, 4, 1, {}, {0, 25, 75, 100}},
      {"one and a half times: the middle pixel sits halfway", 2, 1, {{0}, {100}}, 3, 1, 0, 0, 3, 1, {}, {0, 50, 100}},
      {"doubled both ways",
       2, 2, {{0}, {100}, {100}, {200}}, 4, 4, 0, 0, 4, 4, {},
       {0, 25, 75, 100,  //
        25, 50, 100, 125,  //
        75, 100, 150, 175,  //
        100, 125, 175, 200}},
      {"doubled in width, halved in height", 2, 2, {{0}, {100}, {100}, {200}}, 4, 1, 0, 0, 4, 1, {}, {50, 75, 125, 150}},
      {"an enlarged edge fades into the window: cover 1, 3/4, 1/4, 0",
       2, 1, {{200}, kClear}, 4, 1, 0, 0, 4, 1, {}, {200, 165, 95, 60}},
      // Placement: the box is cut to the window and to the clip rectangle, pixels inside keep
      // the values the whole box gives them.
      {"a box hanging off the window's left edge", 2, 1, {{0}, {100}}, 3, 1, -1, 0, 4, 1, {}, {25, 75, 100}},
      {"a clip rectangle inside the box", 2, 1, {{0}, {100}}, 4, 1, 0, 0, 4, 1, render::Rect{1, 0, 2, 1}, {60, 25, 75, 60}},
      {"at its own size a copy, see-through kept", 2, 1, {{30}, kClear}, 3, 1, 1, 0, 2, 1, {}, {60, 30, 60}},
      {"an empty box draws nothing", 2, 1, {{0}, {100}}, 2, 1, 0, 0, 0, 1, {}, {60, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    render::Image source = render::makeImage(c.sourceWidth, c.sourceHeight);
    ASSERT_EQ(c.source.size(), source.pixels.size());
    for (size_t i = 0; i < c.source.size(); ++i) {
      source.pixels[i] = Shade(c.source[i].v);
      source.pixels[i].a = static_cast<uint8_t>(c.source[i].a);
    }
    render::Image window = render::makeImage(c.windowWidth, c.windowHeight, Shade(kWindow));
    if (c.clip)
      panel::drawScaled(window, source, c.x, c.y, c.w, c.h, *c.clip);
    else
      panel::drawScaled(window, source, c.x, c.y, c.w, c.h);
    ASSERT_EQ(c.want.size(), window.pixels.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      const Rgba got = window.pixels[i];
      EXPECT_TRUE(got == Shade(c.want[i])) << "pixel " << i % c.windowWidth << ", " << i / c.windowWidth << ": want level "
                                           << c.want[i] << ", got " << int{got.r} << ", " << int{got.g} << ", "
                                           << int{got.b} << ", " << int{got.a};
    }
  }
}

}  // namespace
