// Window pictures for the page: only the part that changed, since a live panel sends many; as PNG,
// or as bare pixels where decoding would cost the page more than the bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "serve/session/changed_rects.h"
#include "render/image.h"

namespace serve {

// `part` of `image` (clipped to it) as an 8-bit RGB PNG: windows are opaque, so alpha is dropped
// (see-through pixels show their colour, black). An empty part throws std::invalid_argument.
std::vector<uint8_t> EncodeFramePng(const render::Image& image, Rect part);

// `part` of `image` (clipped to it) as bare pixels: rows of R, G, B, A bytes, top to bottom, A
// always 255 (opaque, as above). An empty part throws std::invalid_argument.
std::vector<uint8_t> FramePixels(const render::Image& image, Rect part);

}  // namespace serve
