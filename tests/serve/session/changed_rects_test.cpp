// Finding what changed between two window pictures: few, tight rectangles that together hold
// every differing pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/session/changed_rects.h"

namespace {

using serve::Rect;

// Every pixel gets the same opaque colour, so two Blank pictures of one size match pixel for pixel
// and only Paint makes them differ.
render::Image Blank(int width, int height) {
  render::Image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width) * height, render::Rgba{10, 20, 30, 255});
  return image;
}

// Paints a colour unlike Blank's over rows r.y to r.y+height-1 and columns r.x to r.x+width-1; the
// index is not checked, so the rectangle must lie inside the picture.
void Paint(render::Image& image, const Rect& r) {
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) image.pixels[static_cast<size_t>(y) * image.width + x] = {200, 0, 0, 255};
}

// The bounds are half-open: {37, 21, 1, 1} holds the pixel (37, 21) and nothing else.
bool Holds(const Rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height; }

// Every differing pixel lies in a rectangle; every rectangle lies in the picture.
void ExpectCovers(const render::Image& a, const render::Image& b, const std::vector<Rect>& rects) {
  for (const Rect& r : rects) {
    EXPECT_FALSE(r.empty());
    // The bounds are checked against the new picture b, the one whose pixels the rectangles
    // describe.
    EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= b.width && r.y + r.height <= b.height);
  }
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      const size_t i = static_cast<size_t>(y) * b.width + x;
      // Picture a is indexed with b's width, so the two pictures must be the same size here.
      if (a.pixels[i] == b.pixels[i]) continue;
      bool held = false;
      for (const Rect& r : rects) held = held || Holds(r, x, y);
      ASSERT_TRUE(held) << "pixel (" << x << ", " << y << ") changed and is in no rectangle";
    }
}

// The expected lists are compared whole and in order, so each case pins down how tight the
// rectangles are, how many there are, and which are kept apart.
TEST(ChangedRects, FindTheChangedAreasTightlyAndApart) {
  struct Case {
    std::string what;
    std::vector<Rect> painted;
    std::vector<Rect> expected;
  };
  // In the case of two blocks a few pixels apart, the blocks span x 100..139 and 142..181, a gap
  // of two columns, and come out as one rectangle 182 - 100 = 82 wide. In the last row and column
  // case, 399 and 239 are the final column and row of the 400 by 240 picture.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one pixel", {{37, 21, 1, 1}}, {{37, 21, 1, 1}}},
      {"a block across tile edges", {{10, 12, 30, 9}}, {{10, 12, 30, 9}}},
      {"two gauges far apart", {{2, 2, 20, 20}, {300, 150, 30, 40}}, {{2, 2, 20, 20}, {300, 150, 30, 40}}},
      {"two blocks a few pixels apart are one part", {{100, 100, 40, 40}, {142, 100, 40, 40}}, {{100, 100, 82, 40}}},
      {"the last row and column", {{399, 0, 1, 1}, {0, 239, 1, 1}}, {{399, 0, 1, 1}, {0, 239, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const render::Image a = Blank(400, 240);
    render::Image b = a;
    for (const Rect& r : c.painted) Paint(b, r);
    const std::vector<Rect> rects = serve::ChangedRects(a, b);
    EXPECT_EQ(rects, c.expected);
    ExpectCovers(a, b, rects);
  }
}

TEST(ChangedRects, NoiseEverywhereAndANewSizeStayCovered) {
  // Isolated pixels all over: too many areas to send apart; still every pixel is held.
  const render::Image a = Blank(500, 300);
  render::Image b = a;
  // The rows are y = 5, 42, ..., 264 (8 of them) and the columns x = 3, 44, ..., 495 (13), which
  // makes 104 isolated pixels that must fold into at most 24 rectangles.
  for (int y = 5; y < 300; y += 37)
    for (int x = 3; x < 500; x += 41) Paint(b, {x, y, 1, 1});
  const std::vector<Rect> rects = serve::ChangedRects(a, b);
  EXPECT_LE(rects.size(), 24u);
  ExpectCovers(a, b, rects);

  // A picture of another size is new everywhere.
  EXPECT_EQ(serve::ChangedRects(Blank(20, 10), Blank(30, 10)), (std::vector<Rect>{{0, 0, 30, 10}}));
  // An empty new picture has nothing to send, so the result is no rectangles, not one empty
  // rectangle.
  EXPECT_TRUE(serve::ChangedRects(Blank(20, 10), Blank(0, 0)).empty());
}

TEST(MergeRects, JoinsWhatIsCheaperAsOneAndKeepsTheRestApart) {
  struct Case {
    std::string what;
    std::vector<Rect> in, out;
  };
  // The overlapping pair becomes its bounding box, 0..150 on both axes. The far-apart pair comes
  // back ordered by y although it went in the other way.
  const std::vector<Case> cases = {
      {"empty ones go", {{5, 5, 0, 10}, {1, 1, 2, 2}}, {{1, 1, 2, 2}}},
      {"overlapping", {{0, 0, 100, 100}, {50, 50, 100, 100}}, {{0, 0, 150, 150}}},
      {"one inside another", {{0, 0, 100, 100}, {10, 10, 5, 5}}, {{0, 0, 100, 100}}},
      {"far apart, sorted top to bottom", {{500, 500, 90, 90}, {0, 0, 90, 90}}, {{0, 0, 90, 90}, {500, 500, 90, 90}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(serve::MergeRects(c.in), c.out);
  }
  // Many far apart become few, each still held.
  std::vector<Rect> many;
  // This makes five rows of eight 10 by 10 squares, 1000 apart on both axes, 40 in all: each gap
  // far larger than the squares, with at most 24 rectangles allowed out.
  for (int i = 0; i < 40; ++i) many.push_back({(i % 8) * 1000, (i / 8) * 1000, 10, 10});
  const std::vector<Rect> few = serve::MergeRects(many);
  EXPECT_LE(few.size(), 24u);
  for (const Rect& r : many) {
    bool held = false;
    // A merged rectangle holds a square when it holds both the square's top-left and bottom-right
    // pixels, which means it holds the whole square.
    for (const Rect& f : few) held = held || (Holds(f, r.x, r.y) && Holds(f, r.x + r.width - 1, r.y + r.height - 1));
    EXPECT_TRUE(held) << r.x << "," << r.y;
  }
}

}  // namespace
