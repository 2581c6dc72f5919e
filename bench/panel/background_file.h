// Window background bitmaps as the bench reads them from a panel's folder: BMP files, each bounded
// in bytes and in pixels, so that a hostile or broken file costs no more than a real panel's. The
// panel reader and the installer both read backgrounds through here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/image.h"

namespace panel {

inline constexpr uintmax_t kMaxBackgroundBytes = 64u << 20;
inline constexpr int64_t kMaxBackgroundPixels = int64_t{16} << 20;

// The size a BMP file's header gives (the old core header too; a negative height is a top-down
// bitmap). Throws std::runtime_error saying why (not a BMP, no pixels, past kMaxBackgroundPixels).
struct BitmapSize {
  int w = 0, h = 0;
};
BitmapSize BackgroundSize(const std::vector<uint8_t>& bytes);

// The first `atMost` bytes of the regular file at `path` (the whole file when it is shorter);
// with atMost == kMaxBackgroundBytes, a larger file is refused. Throws std::runtime_error saying
// why, without the path.
std::vector<uint8_t> ReadBackgroundBytes(const std::string& path, uintmax_t atMost = kMaxBackgroundBytes);

// The background at `path`, read within the limits and decoded. Throws std::runtime_error saying
// why, without the path.
render::Image ReadBackground(const std::string& path);

}  // namespace panel
