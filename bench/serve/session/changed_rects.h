// What changed between two pictures of a window, as a few rectangles to send: each one a changed
// area with little unchanged around it, so a live page is sent the gauges that moved and not the
// panel between them.
#pragma once

#include <vector>

#include "panel/canvas.h"
#include "panel/picture.h"
#include "render/image.h"

namespace serve {

using panel::Rect;

// The parts of `b` that differ from `a` (panel::changedAreas), joined as MergeRects joins them:
// rectangles holding every differing pixel (none when the pictures are equal), ordered top to
// bottom, left to right. Only the pixels inside `within` are compared.
std::vector<Rect> ChangedRects(const render::Image& a, const render::Image& b);
std::vector<Rect> ChangedRects(const render::Image& a, const render::Image& b, const std::vector<Rect>& within);

// Joins rectangles (the changes of several frames, say) wherever one rectangle costs less than
// two, and keeps at most a few dozen; empty ones are dropped. Every pixel of the input stays
// covered. A part has a cost of its own, so a few pixels too many are cheaper than one part more.
std::vector<Rect> MergeRects(std::vector<Rect> rects);

}  // namespace serve
