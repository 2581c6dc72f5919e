// Comparing a drawn frame with a stored picture, pixel for pixel.
#include <algorithm>

#include "image.h"

namespace render {
namespace {

// See-through pixels match each other whatever colour they carry; others match exactly.
bool Same(const Rgba& a, const Rgba& b) { return (a.a == 0 && b.a == 0) || a == b; }

}  // namespace

Comparison compareImages(const Image& expected, const Image& actual) {
  Comparison c;
  c.sameSize = expected.width == actual.width && expected.height == actual.height;
  const int width = std::max(expected.width, actual.width), height = std::max(expected.height, actual.height);
  c.difference = makeImage(width, height, {0, 0, 0, 255});
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool inExpected = expected.contains(x, y), inActual = actual.contains(x, y);
      const bool same = inExpected && inActual && Same(expected.at(x, y), actual.at(x, y));
      Rgba& d = c.difference.at(x, y);
      if (!same) {
        ++c.differing;
        d = {255, 0, 0, 255};
      } else if (const Rgba& p = actual.at(x, y); p.a != 0) {
        // The matching picture, faded to a quarter toward grey so that the red stands out.
        d = {static_cast<uint8_t>(64 + p.r / 4), static_cast<uint8_t>(64 + p.g / 4), static_cast<uint8_t>(64 + p.b / 4), 255};
      } else {
        d = {32, 32, 32, 255};
      }
    }
  return c;
}

}  // namespace render
