// Window pictures as PNG for the page: only the part that changed, since a live panel sends many.
#pragma once

#include <cstdint>
#include <vector>

#include "changes.h"
#include "render/image.h"

namespace serve {

// `part` of `image` (clipped to it) as an 8-bit RGB PNG: windows are opaque, so alpha is dropped
// (see-through pixels show their colour, black). An empty part throws std::invalid_argument.
std::vector<uint8_t> EncodeFramePng(const render::Image& image, Rect part);

}  // namespace serve
