// libFuzzer target for the bitmap decoder (bench/render/image.cpp): any input, as a bare DIB
// (the form a module's BITMAP resource takes) and as a .bmp file, in a heap block of exactly its
// size, decodes into an image of the size its header gives or throws std::runtime_error. A
// decoded image is composited once, clipped, so the blit paths see every odd size too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "render/image.h"

namespace {

void Use(const render::Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    std::abort();
  render::Image frame = render::makeImage(16, 16);
  render::blit(frame, image, 16 - image.width / 2, -image.height / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const std::span<const uint8_t> in(bytes.data(), bytes.size());
  try {
    Use(render::decodeDib(in));
  } catch (const std::runtime_error&) {
  }
  try {
    Use(render::decodeBmpFile(in));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
