// PNG files and answers read with libpng, apart from the bench's own PNG writer: a test sees the
// pixels any viewer would.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_bytes.h"

namespace testing_support {

// Rows of RGB pixels, top row first.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;

  struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
  };
  Rgb at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// The picture in `png` (a PNG image in memory); a failure and an empty picture when it is none.
inline Picture DecodePng(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "not a PNG: " << image.message;
    return p;
  }
  image.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) << image.message;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  return p;
}

inline Picture ReadPng(const std::string& path) { return DecodePng(ReadFileBytes(path)); }

}  // namespace testing_support
