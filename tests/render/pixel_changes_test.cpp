// Changed-pixel bounds and the merging of damage rectangles, on small pictures.
#include "render/pixel_changes.h"

#include <gtest/gtest.h>

namespace {

using render::Rect;

render::Image Blank(int w, int h) {
  render::Image image;
  image.width = w, image.height = h;
  image.pixels.assign(static_cast<size_t>(w) * h, render::kSeeThrough);
  return image;
}

TEST(PixelChanges, ChangedBoundsIsTightAroundTheChangesInsideTheBox) {
  struct Case {
    std::vector<std::pair<int, int>> changed;
    Rect box, expected;
  };
  const Case cases[] = {
      {{}, {0, 0, 8, 6}, {}},                                 // nothing differs
      {{{3, 2}}, {0, 0, 8, 6}, {3, 2, 1, 1}},                 // one pixel
      {{{0, 0}, {7, 5}}, {0, 0, 8, 6}, {0, 0, 8, 6}},         // opposite corners
      {{{6, 1}, {2, 4}}, {0, 0, 8, 6}, {2, 1, 5, 4}},         // left edge from one row, right from another
      {{{1, 1}, {6, 4}}, {4, 0, 4, 6}, {6, 4, 1, 1}},         // a change outside the box is not seen
      {{{1, 1}}, {2, 2, 3, 3}, {}},                           // only outside the box
      {{{1, 1}}, {1, 1, 0, 0}, {}},                           // an empty box
  };
  for (const Case& c : cases) {
    render::Image a = Blank(8, 6), b = Blank(8, 6);
    for (auto [x, y] : c.changed) b.pixels[static_cast<size_t>(y) * 8 + x] = {255, 0, 0, 255};
    const Rect got = render::ChangedBounds(a, b, c.box);
    EXPECT_EQ(got, c.expected) << c.box.x << "," << c.box.y << " " << c.box.width << "x" << c.box.height;
  }
}

TEST(PixelChanges, MergeLeavesNoOverlapAndCoversEveryPixel) {
  struct Case {
    std::vector<Rect> rects;
    size_t count;  // rectangles left
  };
  const Case cases[] = {
      {{}, 0},
      {{{0, 0, 2, 2}, {2, 0, 2, 2}}, 2},                        // touching edges do not overlap
      {{{0, 0, 3, 3}, {2, 2, 3, 3}}, 1},                        // overlapping corners
      {{{0, 0, 2, 2}, {10, 0, 2, 2}, {1, 0, 10, 1}}, 1},        // a bridge joins two distant ones
      {{{0, 0, 4, 1}, {0, 5, 1, 1}, {3, 0, 1, 6}}, 1},          // the first merge's bounds meet a third
      {{{0, 0, 1, 1}, {4, 4, 1, 1}, {8, 8, 1, 1}}, 3},
  };
  for (const Case& c : cases) {
    std::vector<Rect> merged = c.rects;
    render::MergeOverlapping(merged);
    EXPECT_EQ(merged.size(), c.count);
    for (size_t i = 0; i < merged.size(); ++i)
      for (size_t j = i + 1; j < merged.size(); ++j) EXPECT_TRUE(render::intersection(merged[i], merged[j]).empty());
    for (const Rect& r : c.rects) {
      bool covered = false;
      for (const Rect& m : merged) covered |= render::intersection(r, m) == r;
      EXPECT_TRUE(covered) << r.x << "," << r.y;
    }
  }
}

}  // namespace
