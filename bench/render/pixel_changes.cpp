/*
 * Finds where two same-sized pictures differ and gathers damage rectangles into fewer ones.
 * ChangedBounds first trims whole unchanged rows from the top and bottom of a box using SameSpan,
 * then narrows the columns. MergeOverlapping keeps joining pairs until no two rectangles overlap.
 */
#include "render/pixel_changes.h"

#include <cstddef>
#include <cstring>

namespace render {
namespace {

// Row y starts at y * width in the row-major pixels; nothing checks y, so callers must keep it
// inside the picture.
const Rgba* Row(const Image& image, int y) { return &image.pixels[static_cast<size_t>(y) * image.width]; }

}  // namespace

bool SameSpan(const Image& a, const Image& b, int y, int x, int n) {
  // A byte comparison agrees with Rgba's == because Rgba is four uint8_t fields with no padding.
  return std::memcmp(Row(a, y) + x, Row(b, y) + x, sizeof(Rgba) * static_cast<size_t>(n)) == 0;
}

Rect ChangedBounds(const Image& a, const Image& b, const Rect& box) {
  if (box.empty()) return {};
  int top = box.y, bottom = box.y + box.height - 1;
  while (top <= bottom && SameSpan(a, b, top, box.x, box.width)) ++top;
  if (top > bottom) return {};
  while (SameSpan(a, b, bottom, box.x, box.width)) --bottom;  // stops at `top` at the latest
  // Starting left past the box and right before it lets each row scan only beyond what earlier
  // rows found; for a box at x 10, width 5, left starts at 15 and right at 9.
  int left = box.x + box.width, right = box.x - 1;
  for (int y = top; y <= bottom; ++y) {
    const Rgba* pa = Row(a, y);
    const Rgba* pb = Row(b, y);
    for (int x = box.x; x < left; ++x)
      if (!(pa[x] == pb[x])) {
        left = x;
        break;
      }
    for (int x = box.x + box.width - 1; x > right; --x)
      if (!(pa[x] == pb[x])) {
        right = x;
        break;
      }
  }
  // The top row differs, so left and right are both set and the width is at least 1.
  return {left, top, right - left + 1, bottom - top + 1};
}

void MergeOverlapping(std::vector<Rect>& rects) {
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < rects.size() && !merged; ++i)
      for (size_t j = i + 1; j < rects.size() && !merged; ++j) {
        // Rectangles that only touch edge to edge do not intersect, so they stay separate.
        if (intersection(rects[i], rects[j]).empty()) continue;
        rects[i] = bounds(rects[i], rects[j]);
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
        // The scan restarts from the first pair, because the grown rectangle may now overlap ones
        // already passed.
        merged = true;
      }
  }
}

}  // namespace render
