// Reading PNG files back, for comparing drawn frames with stored pictures. The file's size is
// bounded before it is read (files::ReadAll); decodePng is in png_decode_libpng.cpp, or
// png_decode_stb.cpp where there is no libpng.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "files/user_file.h"
#include "image.h"

namespace render {

Image readPng(const std::string& path) {
  const std::string bytes = files::ReadAll(path, kMaxPngFileBytes);
  try {
    return decodePng(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

}  // namespace render
