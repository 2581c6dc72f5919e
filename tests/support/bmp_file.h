// 24-bit BMP files for tests: bottom-up rows, no compression, each row padded to 4 bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace testing_support {

struct BmpColour {
  uint8_t r, g, b;
};

// A width x height picture, each pixel `paint(x, y)` (y from the top), written at `path` (its
// folders made as needed).
inline void WriteBmp(const std::filesystem::path& path, int width, int height, const std::function<BmpColour(int, int)>& paint) {
  const int stride = (width * 3 + 3) & ~3;
  std::string f(54 + static_cast<size_t>(stride) * height, '\0');
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  f[0] = 'B', f[1] = 'M';
  put32(2, static_cast<uint32_t>(f.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  f[26] = 1, f[28] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const BmpColour c = paint(x, y);
      const size_t at = 54 + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * 3;
      f[at] = static_cast<char>(c.b), f[at + 1] = static_cast<char>(c.g), f[at + 2] = static_cast<char>(c.r);
    }
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << f;
}

// A picture of one colour.
inline void WriteBmp(const std::filesystem::path& path, int width, int height, BmpColour colour) {
  WriteBmp(path, width, height, [colour](int, int) { return colour; });
}

}  // namespace testing_support
