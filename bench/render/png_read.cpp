// Reading PNG files back, for comparing drawn frames with stored pictures. libpng decodes; the
// size is bounded before any pixel memory is taken.
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "image.h"

namespace render {

Image decodePng(std::span<const uint8_t> bytes) {
  png_image read;
  std::memset(&read, 0, sizeof read);
  read.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&read, bytes.data(), bytes.size()))
    throw std::runtime_error(std::string("not a PNG picture: ") + read.message);
  if (read.width == 0 || read.height == 0 || read.width > kMaxPngSide || read.height > kMaxPngSide ||
      uint64_t{read.width} * read.height > kMaxPngPixels) {
    png_image_free(&read);
    throw std::runtime_error("a PNG picture of " + std::to_string(read.width) + " x " + std::to_string(read.height) +
                             " pixels; at most " + std::to_string(kMaxPngPixels) + " pixels are read");
  }
  read.format = PNG_FORMAT_RGBA;
  Image image = makeImage(static_cast<int>(read.width), static_cast<int>(read.height));
  if (!png_image_finish_read(&read, nullptr, image.pixels.data(), 0, nullptr))
    throw std::runtime_error(std::string("a damaged PNG picture: ") + read.message);
  return image;
}

Image readPng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<uint8_t> bytes;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    if (bytes.size() > kMaxPngFileBytes)
      throw std::runtime_error(path + ": larger than " + std::to_string(kMaxPngFileBytes) + " bytes, not read as a picture");
  }
  try {
    return decodePng(bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

void replacePng(const Image& image, const std::string& path) {
  const std::filesystem::path target(path);
  const std::filesystem::path temporary = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(getpid()) + ".writing");
  writePng(image, temporary.string());
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw std::runtime_error("cannot write " + path + ": " + ec.message());
  }
}

}  // namespace render
