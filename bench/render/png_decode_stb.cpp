// Decoding a PNG picture with stb_image, for builds without libpng (the Windows build); the size
// is bounded from the header before any pixel memory is taken. An 8-bit picture (what the bench
// writes) decodes to the same RGBA bytes as with libpng; 16-bit ones may differ in the last bit.
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "image.h"

namespace render {

Image decodePng(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw std::runtime_error("not a PNG picture: too large");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &channels))
    throw std::runtime_error(std::string("not a PNG picture: ") + stbi_failure_reason());
  if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) > kMaxPngSide || static_cast<uint64_t>(height) > kMaxPngSide ||
      uint64_t(width) * uint64_t(height) > kMaxPngPixels)
    throw std::runtime_error("a PNG picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels; at most " +
                             std::to_string(kMaxPngPixels) + " pixels are read");
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, length, &width, &height, &channels, 4), stbi_image_free);
  if (!pixels) throw std::runtime_error(std::string("a damaged PNG picture: ") + stbi_failure_reason());
  Image image = makeImage(width, height);
  std::memcpy(image.pixels.data(), pixels.get(), static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  return image;
}

}  // namespace render
