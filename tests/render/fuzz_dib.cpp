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

// The little-endian signed word at `at` of `bytes`, read here rather than by the decoder.
int32_t Word(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// A decoded image is as wide as the info header's width and as tall as its height (negative for
// a top-down bitmap); `header` is where the info header starts.
void Use(const render::Image& image, std::span<const uint8_t> in, size_t header) {
  if (in.size() < header + 12) std::abort();  // decoded without a width and a height
  const int64_t width = Word(in, header + 4), height = Word(in, header + 8);
  if (image.width != width || image.height != (height < 0 ? -height : height)) std::abort();
  if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) std::abort();
  render::Image frame = render::makeImage(16, 16);
  render::blit(frame, image, 16 - image.width / 2, -image.height / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const std::span<const uint8_t> in(bytes.data(), bytes.size());
  try {
    Use(render::decodeDib(in), in, 0);
  } catch (const std::runtime_error&) {
  }
  try {
    Use(render::decodeBmpFile(in), in, 14);  // after the 14-byte file header
  } catch (const std::runtime_error&) {
  }
  return 0;
}
