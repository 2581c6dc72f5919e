// The bench's pictures: decoding the bitmaps a gauge module carries, compositing them the way the
// host draws elements, and writing frames as PNG.
//
// Pure black (0,0,0) in a gauge bitmap is see-through. Decoding turns that into alpha 0 and every
// other pixel into alpha 255; the blits then skip alpha-0 source pixels, so whatever lies below
// shows through. Coordinates are pixels, x to the right and y down, origin at the top left.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace render {

struct Rgba {
  uint8_t r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba kSeeThrough{0, 0, 0, 0};

// A rectangle of pixels: its top-left corner and size.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  int64_t area() const { return empty() ? 0 : static_cast<int64_t>(width) * height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The part the two have in common (empty when they do not meet), and the smallest rectangle
// holding both (an empty one holds nothing). Computed without overflow for any int inputs.
Rect intersection(const Rect& a, const Rect& b);
Rect bounds(const Rect& a, const Rect& b);
inline Rect bounds(const std::vector<Rect>& rects) {
  Rect all;
  for (const Rect& r : rects) all = bounds(all, r);
  return all;
}

struct Image {
  int width = 0, height = 0;
  std::vector<Rgba> pixels;  // row-major, top row first

  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  // Checked access: throws std::out_of_range outside the picture.
  Rgba& at(int x, int y);
  const Rgba& at(int x, int y) const;
};

// A width x height picture filled with `fill`; negative or huge sizes throw
// std::invalid_argument.
Image makeImage(int width, int height, Rgba fill = kSeeThrough);
// Makes `image` width x height with every pixel `fill`, reusing its pixel memory when that is
// large enough. New memory is taken from the system whole rather than a page at a time as it is
// first written: each page's first write is a trap, and on a virtual machine a costly one.
void refill(Image& image, int width, int height, Rgba fill = kSeeThrough);

// Decode a bare DIB as stored in a BITMAP resource (BITMAPINFOHEADER + palette + bits): 8-bit
// palette (biClrUsed 0 = 256) and 24-bit, bottom-up or top-down, BI_RGB only. Pure black (0,0,0)
// pixels get alpha 0 (see-through), all others alpha 255. Every read is bounds-checked: malformed
// input throws std::runtime_error with a clear message, never reads out of bounds.
Image decodeDib(std::span<const uint8_t> dib);
// The same for a .bmp file, which puts a 14-byte file header (with the offset of the bits)
// in front of the DIB.
Image decodeBmpFile(std::span<const uint8_t> file);

// Copies src with its top-left corner at (x, y). Alpha-0 source pixels leave dst unchanged;
// whatever falls outside dst is clipped.
void blit(Image& dst, const Image& src, int x, int y);
// Draws src turned by `angle` radians about its point (pivotX, pivotY), placing that point at
// (atX, atY) in dst. Angle 0 leaves src as is; positive angles turn clockwise on screen. Points are
// pixel-centred: (i, j) is the centre of pixel (i, j), so the pivot pixel lands exactly on the
// (atX, atY) pixel at every angle. Inverse mapping, nearest neighbour; see-through stays
// see-through; clipped. Non-finite arguments throw std::invalid_argument.
void blitRotated(Image& dst, const Image& src, double pivotX, double pivotY, double atX,
                 double atY, double angle);
// The same, changing only the pixels of dst inside `clip`; those come out as a whole blit makes them.
void blit(Image& dst, const Image& src, int x, int y, const Rect& clip);
void blitRotated(Image& dst, const Image& src, double pivotX, double pivotY, double atX,
                 double atY, double angle, const Rect& clip);
// The pixels of dst the same blits may change (every pixel they write lies inside), clipped to dst.
Rect blitArea(const Image& dst, const Image& src, int x, int y);
Rect blitRotatedArea(const Image& dst, const Image& src, double pivotX, double pivotY, double atX,
                     double atY, double angle);

// One row of a needle's calibration table: the needle points at gauge pixel (x, y) for `value`.
struct CalibrationPoint {
  double x, y, value;
};

// The angle (atan2(dy, dx) in screen coordinates, radians, in (-pi, pi]) at which a needle turning
// about (cx, cy) points for `value`. Each row gives the direction from (cx, cy) to its point; rows
// are in increasing value. Between two rows the angle moves linearly in value, sweeping clockwise
// (increasing screen angle, through 2*pi if need be) from the lower row's direction to the higher
// row's. Below the first row, or NaN: the first row's direction; above the last: the last row's.
// An empty table, a non-finite row value or rows out of order throw std::invalid_argument naming
// the row, counted from 1; the caller adds which gauge and element the table belongs to.
double needleAngle(std::span<const CalibrationPoint> rows, double cx, double cy, double value);

// PNG in memory, fast rather than small (RGB when no pixel is see-through, else RGBA; png_write.cpp). An empty
// image throws std::runtime_error (PNG has no 0-pixel pictures).
std::vector<uint8_t> encodePng(const Image& image);
// Writes encodePng's bytes to `path` through bench/files: under a temporary name beside it, renamed
// over `path`, so a reader never sees half a file and a failure leaves the old one as it was.
// Throws std::runtime_error (files::Error) naming the path and the system's reason on failure.
void writePng(const Image& image, const std::string& path);

// Reading a PNG back as RGBA (png_read.cpp), bounded: a file of at most kMaxPngFileBytes, a
// picture of at most kMaxPngSide pixels a side and kMaxPngPixels in all. Anything else, or a
// damaged file, throws std::runtime_error (readPng's naming the path).
inline constexpr uint32_t kMaxPngSide = 16384;
inline constexpr uint64_t kMaxPngPixels = uint64_t{16} << 20;
inline constexpr size_t kMaxPngFileBytes = size_t{64} << 20;
Image decodePng(std::span<const uint8_t> bytes);
Image readPng(const std::string& path);
// The same as writePng, for callers that replace a stored picture.
void replacePng(const Image& image, const std::string& path);

// A frame against a stored picture (compare.cpp). Pixels match when equal, or when both are
// see-through. `difference` covers both pictures: matching pixels faded, differing ones (and
// those only one picture has) pure red.
struct Comparison {
  bool sameSize = true;
  uint64_t differing = 0;
  Image difference;
};
Comparison compareImages(const Image& expected, const Image& actual);

}  // namespace render
