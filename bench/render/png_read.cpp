// Reading PNG files back, for comparing drawn frames with stored pictures (decodePng is in
// png_decode_libpng.cpp, or png_decode_stb.cpp where there is no libpng).

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "image.h"
#include "platform/files.h"

namespace render {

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
  const std::filesystem::path temporary = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(platform::ProcessId()) + ".writing");
  writePng(image, temporary.string());
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw std::runtime_error("cannot write " + path + ": " + ec.message());
  }
}

}  // namespace render
