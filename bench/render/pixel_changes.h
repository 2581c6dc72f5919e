// Where two pictures of the same size differ, and rectangles of damage gathered into few: the
// steps a gauge's frame and the panel's window both take to tell what to show again.
#pragma once

#include <vector>

#include "render/image.h"

namespace render {

// Whether the `n` pixels from (x, y) on are the same in `a` and `b` (same-sized pictures; the
// span lies inside both).
bool SameSpan(const Image& a, const Image& b, int y, int x, int n);

// The smallest rectangle inside `box` holding every pixel where `a` and `b` differ; empty when
// none does. `a` and `b` have the same size and `box` lies inside them.
Rect ChangedBounds(const Image& a, const Image& b, const Rect& box);

// Replaces rectangles that overlap by their bounds until no two overlap, so that no pixel is
// drawn twice. The result covers every pixel the rectangles did.
void MergeOverlapping(std::vector<Rect>& rects);

}  // namespace render
