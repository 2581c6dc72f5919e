// Drawing gauges onto a window, whole or within a clip rectangle.
#pragma once

#include <cstdint>
#include <vector>

#include "render/image.h"

namespace panel {

using render::Rect;

using render::bounds;
using render::intersection;

// Draws src over the w x h box at (x, y) of dst. At the gauge's own size this is render::blit.
// Scaled, each destination pixel takes the area average of the source pixels it covers when
// shrinking, and a bilinear blend of the nearest four when enlarging; see-through source pixels
// count as "show what is below", so edges blend into the panel instead of stair-stepping. Clipped
// to dst; an empty box or source draws nothing.
void drawScaled(render::Image& dst, const render::Image& src, int x, int y, int w, int h);
// The same, changing only the pixels of dst inside `clip`; those come out exactly as a whole draw
// makes them.
void drawScaled(render::Image& dst, const render::Image& src, int x, int y, int w, int h, const Rect& clip);

// The part of a w x h box (relative to the box) whose pixels drawScaled takes from the pixels of
// `part` of a sourceWidth x sourceHeight source: what to redraw when only those changed.
Rect scaledPart(int sourceWidth, int sourceHeight, int w, int h, const Rect& part);

// The mark of a gauge that could not be shown: a dim red box with a red outline and a cross.
// Its two-pixel lines can reach past a box narrower than three pixels, by two pixels at most.
void drawPlaceholder(render::Image& dst, int x, int y, int w, int h);
void drawPlaceholder(render::Image& dst, int x, int y, int w, int h, const Rect& clip);

}  // namespace panel
