/*
 * Cuts a rectangle, clipped to the picture, out of a window picture and returns it either as a PNG
 * from render::encodePng or as bare RGBA bytes. Both paths set every alpha to 255 and throw
 * std::invalid_argument when nothing is left after clipping.
 */
#include "serve/session/frame_png.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace serve {

std::vector<uint8_t> EncodeFramePng(const render::Image& image, Rect part) {
  // Clipping example: part x=-5 width 20 on a 10-wide image gives x0=0 and x1=min(15,10)=10, so 10
  // columns.
  const int x0 = std::max(part.x, 0), y0 = std::max(part.y, 0);
  const int x1 = std::min(part.x + part.width, image.width), y1 = std::min(part.y + part.height, image.height);
  // A part wholly outside the image, or of zero or negative size, ends here; the message shows the
  // unclipped size.
  if (x1 <= x0 || y1 <= y0)
    throw std::invalid_argument("EncodeFramePng: empty part " + std::to_string(part.width) + "x" + std::to_string(part.height));
  // The part, opaque: a window picture drawn over the page's copy must cover what it replaces.
  render::Image cut;
  cut.width = x1 - x0;
  cut.height = y1 - y0;
  cut.pixels.reserve(static_cast<size_t>(cut.width) * cut.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // Row-major index; the size_t cast comes before the multiply so large pictures do not
      // overflow int.
      render::Rgba p = image.pixels[static_cast<size_t>(y) * image.width + x];
      p.a = 255;
      cut.pixels.push_back(p);
    }
  }
  return render::encodePng(cut);
}

std::vector<uint8_t> FramePixels(const render::Image& image, Rect part) {
  const int x0 = std::max(part.x, 0), y0 = std::max(part.y, 0);
  const int x1 = std::min(part.x + part.width, image.width), y1 = std::min(part.y + part.height, image.height);
  if (x1 <= x0 || y1 <= y0)
    throw std::invalid_argument("FramePixels: empty part " + std::to_string(part.width) + "x" + std::to_string(part.height));
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(x1 - x0) * (y1 - y0) * 4);
  for (int y = y0; y < y1; ++y) {
    const render::Rgba* row = &image.pixels[static_cast<size_t>(y) * image.width];
    for (int x = x0; x < x1; ++x) {
      const render::Rgba p = row[x];
      // Four bytes per pixel, matching the reserve above exactly.
      out.insert(out.end(), {p.r, p.g, p.b, 255});
    }
  }
  return out;
}

}  // namespace serve
