/*
 * Reads a background BMP from disk within a byte limit, checks the size its header gives against a
 * pixel limit, and only then decodes it. ReadBackground chains the three steps:
 * ReadBackgroundBytes, then BackgroundSize as a gate, then render::decodeBmpFile.
 */
#include "panel/background_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace panel {

namespace fs = std::filesystem;

namespace {

// Little-endian 32-bit value at `at`, or 0 when fewer than four bytes remain there, so a file too
// short to hold a field reads as size zero and is refused below.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b.size() < at + 4 ? 0 : uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

}  // namespace

BitmapSize BackgroundSize(const std::vector<uint8_t>& bytes) {
  int64_t w = static_cast<int32_t>(Le32(bytes, 18)), h = static_cast<int32_t>(Le32(bytes, 22));
  // A header size of 12 selects the core header, whose width and height are the low and high
  // 16-bit halves of the word at offset 18.
  if (Le32(bytes, 14) == 12) w = Le32(bytes, 18) & 0xFFFF, h = Le32(bytes, 18) >> 16;  // the old core header
  h = h < 0 ? -h : h;
  if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') throw std::runtime_error("not a BMP file (no 'BM' header)");
  // The product is taken in 64 bits: 4096 x 4096 is exactly the limit and passes, while 4097 x
  // 4096 is refused.
  if (w <= 0 || h <= 0 || w * h > kMaxBackgroundPixels)
    throw std::runtime_error(std::to_string(w) + " x " + std::to_string(h) + " pixels; a background is at most " +
                             std::to_string(kMaxBackgroundPixels / (1024 * 1024)) + " million");
  return {static_cast<int>(w), static_cast<int>(h)};
}

std::vector<uint8_t> ReadBackgroundBytes(const std::string& path, uintmax_t atMost) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw std::runtime_error("not a regular file");
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw std::runtime_error("cannot read: " + ec.message());
  // Only the default limit refuses a larger file; any other `atMost` reads just the first atMost
  // bytes of it.
  if (atMost == kMaxBackgroundBytes && size > atMost)
    throw std::runtime_error(std::to_string(size) + " bytes; a background is at most " + std::to_string(atMost >> 20) + " MB");
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(size, atMost)));
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (f.bad()) throw std::runtime_error("cannot read");
  bytes.resize(static_cast<size_t>(f.gcount()));
  return bytes;
}

render::Image ReadBackground(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBackgroundBytes(path);
  // Called only for its throw, so a non-BMP or oversized picture is refused before any decoding is
  // done.
  BackgroundSize(bytes);
  return render::decodeBmpFile(bytes);
}

}  // namespace panel
