// Decoding a PNG picture with libpng; the size is bounded before any pixel memory is taken.
#include <png.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "image.h"

namespace render {

Image decodePng(std::span<const uint8_t> bytes) {
  png_image read;
  // libpng's simplified API needs a zeroed png_image with its version set before begin_read.
  std::memset(&read, 0, sizeof read);
  read.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&read, bytes.data(), bytes.size()))
    throw std::runtime_error(std::string("not a PNG picture: ") + read.message);
  // These limits are checked against the header before any pixel memory is taken. A 16384 x 16384
  // picture passes the side test but fails the pixel limit of 16 << 20.
  if (read.width == 0 || read.height == 0 || read.width > kMaxPngSide || read.height > kMaxPngSide ||
      uint64_t{read.width} * read.height > kMaxPngPixels) {
    // The read begun above is released here, because finish_read will not run on this path.
    png_image_free(&read);
    throw std::runtime_error("a PNG picture of " + std::to_string(read.width) + " x " + std::to_string(read.height) +
                             " pixels; at most " + std::to_string(kMaxPngPixels) + " pixels are read");
  }
  // RGBA output writes four bytes per pixel in Rgba's byte order. The row stride of 0 passed below
  // asks libpng for packed rows.
  read.format = PNG_FORMAT_RGBA;
  Image image = makeImage(static_cast<int>(read.width), static_cast<int>(read.height));
  if (!png_image_finish_read(&read, nullptr, image.pixels.data(), 0, nullptr))
    throw std::runtime_error(std::string("a damaged PNG picture: ") + read.message);
  return image;
}

}  // namespace render
