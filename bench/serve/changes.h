// What changed between two pictures of a window, as a few rectangles: each one a changed area
// with little unchanged around it, so a live page is sent the gauges that moved and not the
// panel between them.
#pragma once

#include <cstdint>
#include <vector>

#include "render/image.h"

namespace serve {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  int64_t area() const { return empty() ? 0 : static_cast<int64_t>(width) * height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The smallest rectangle holding both (an empty one holds nothing).
Rect Union(const Rect& a, const Rect& b);
Rect Bounds(const std::vector<Rect>& rects);

// The parts of `b` that differ from `a`, as rectangles holding every differing pixel (none when
// the pictures are equal), ordered top to bottom, left to right. Pictures of different sizes
// differ everywhere (b's whole area). Areas that lie close together are one rectangle: a part
// has a cost of its own, so a few pixels too many are cheaper than one part more.
std::vector<Rect> ChangedRects(const render::Image& a, const render::Image& b);

// Joins rectangles (the changes of several frames, say) wherever one rectangle costs less than
// two, and keeps at most a few dozen; empty ones are dropped. Every pixel of the input stays
// covered.
std::vector<Rect> MergeRects(std::vector<Rect> rects);

}  // namespace serve
