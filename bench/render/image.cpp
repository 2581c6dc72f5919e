// Bitmap decoding and compositing for the bench.
#include "render/image.h"
#include "platform/memory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace render {

// Raster work on Image, which holds a width, a height and a row-major vector of Rgba. The file
// offers checked pixel access and rectangle arithmetic done in 64 bits. It decodes uncompressed 8-
// and 24-bit DIB and BMP data, turning pure black see-through. Blits copy only pixels with nonzero
// alpha, either straight or turned about a pivot. Each blit first computes its clipped destination
// box with the matching ...Area function and intersects it with the caller's clip, so its loops
// stay inside both images. needleAngle turns a value into an angle by interpolating between
// calibration points around a centre.
Rgba& Image::at(int x, int y) {
  if (!contains(x, y))
    throw std::out_of_range("pixel (" + std::to_string(x) + "," + std::to_string(y) +
                            ") outside a " + std::to_string(width) + "x" +
                            std::to_string(height) + " image");
  // Row-major index: y is widened to size_t before multiplying by the width, so large images do
  // not overflow int.
  return pixels[static_cast<size_t>(y) * width + x];
}

// The const version forwards to the non-const one to share its bounds check. Nothing is modified.
const Rgba& Image::at(int x, int y) const { return const_cast<Image&>(*this).at(x, y); }

// The far edges are summed in int64_t, so x + width beyond INT_MAX cannot wrap. For {0,0,10,10}
// and {5,5,10,10} the result is {5,5,5,5}. Disjoint or empty inputs give an empty Rect.
Rect intersection(const Rect& a, const Rect& b) {
  const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int64_t x1 = std::min(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t y1 = std::min(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (a.empty() || b.empty() || x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// An empty side is ignored, and the sizes are clamped to INT32_MAX. For {0,0,2,2} and {5,1,1,1}, x
// runs from 0 to max(2,6) = 6 and y from 0 to 2, giving {0,0,6,2}.
Rect bounds(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int64_t x1 = std::max(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t y1 = std::max(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  const auto size = [](int64_t n) { return static_cast<int>(std::min<int64_t>(n, INT32_MAX)); };
  return {static_cast<int>(x0), static_cast<int>(y0), size(x1 - x0), size(y1 - y0)};
}

// Each side must be between 0 and 32768 (1 << 15). A zero side is accepted and gives an empty
// pixel vector.
Image makeImage(int width, int height, Rgba fill) {
  constexpr int kMaxSide = 1 << 15;
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
    throw std::invalid_argument("image size " + std::to_string(width) + "x" +
                                std::to_string(height) + " is not usable");
  return Image{width, height, std::vector<Rgba>(static_cast<size_t>(width) * height, fill)};
}

void refill(Image& image, int width, int height, Rgba fill) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // When the current capacity already holds n pixels it is reused, so frames of the same size do
  // not reallocate.
  if (n > image.pixels.capacity()) {
    std::vector<Rgba> fresh;
    fresh.reserve(n);
    // Large blocks come from fresh mappings: have the kernel provide their pages in one call.
    // Where the call is unknown (before Linux 5.14) the pages come as they are written.
    constexpr uintptr_t kPage = 4096;
    // The start is rounded up and the end down to 4096, so only pages lying wholly inside the new
    // block are hinted. A block from 0x1010 to 0x5008 gives 0x2000..0x5000. A block within one
    // page gives to <= from and no hint.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(fresh.data()) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(fresh.data() + n) & ~(kPage - 1);
    if (to > from) platform::PrepareForWriting(reinterpret_cast<void*>(from), to - from);
    image.pixels = std::move(fresh);
  }
  image.width = width, image.height = height;
  // assign overwrites all n pixels with `fill`, both when the old buffer is reused and when it is
  // replaced.
  image.pixels.assign(n, fill);
}

// ---------------------------------------------------------------------------------------------
// DIB decoding

namespace {

// The size of BITMAPINFOHEADER, the smallest header read.
constexpr size_t kInfoHeaderSize = 40;

[[noreturn]] void malformed(const std::string& what) {
  throw std::runtime_error("malformed bitmap: " + what);
}

// Little-endian reads that check the range first.
struct Bytes {
  std::span<const uint8_t> data;

  // The check is written as count > size - at, after at <= size has been established, so at +
  // count is never computed and cannot overflow.
  void need(size_t at, size_t count, const char* what) const {
    if (at > data.size() || count > data.size() - at)
      malformed(std::string(what) + " needs bytes " + std::to_string(at) + ".." +
                std::to_string(at + count) + " but only " + std::to_string(data.size()) +
                " are there");
  }
  uint32_t u16(size_t at, const char* what) const {
    need(at, 2, what);
    return data[at] | (data[at + 1] << 8);
  }
  uint32_t u32(size_t at, const char* what) const {
    need(at, 4, what);
    // The top byte is cast to uint32_t before the 24-bit shift, so int promotion cannot push it
    // into a sign bit.
    return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
           (static_cast<uint32_t>(data[at + 3]) << 24);
  }
};

// Pure black becomes see-through and every other colour is opaque. keyed(0,0,0) has alpha 0, while
// keyed(0,0,1) has alpha 255.
Rgba keyed(uint8_t r, uint8_t g, uint8_t b) {
  return {r, g, b, static_cast<uint8_t>((r | g | b) ? 255 : 0)};
}

// Decodes the DIB in `dib`. The pixel bits follow the palette, unless a file header said where
// they are (`bitsAt`, counted from the start of the DIB).
Image decode(std::span<const uint8_t> dib, std::optional<uint64_t> bitsAt) {
  const Bytes in{dib};
  const uint32_t headerSize = in.u32(0, "the info header size");
  if (headerSize < kInfoHeaderSize)
    malformed("info header of " + std::to_string(headerSize) +
              " bytes (only BITMAPINFOHEADER and its successors are read)");
  // The whole header, however long, must lie in the data. Longer successor headers have their
  // extra fields skipped, because the palette is placed after headerSize.
  in.need(0, headerSize, "the info header");
  const auto width = static_cast<int32_t>(in.u32(4, "the width"));
  const auto height = static_cast<int32_t>(in.u32(8, "the height"));
  const uint32_t planes = in.u16(12, "the plane count");
  const uint32_t bitCount = in.u16(14, "the bit count");
  const uint32_t compression = in.u32(16, "the compression");
  const uint32_t colorsUsed = in.u32(32, "the palette size");

  if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min())
    malformed("size " + std::to_string(width) + "x" + std::to_string(height));
  if (planes != 1) malformed(std::to_string(planes) + " planes");
  if (bitCount != 8 && bitCount != 24)
    malformed(std::to_string(bitCount) + " bits per pixel (8 and 24 are read)");
  if (compression != 0) malformed("compression " + std::to_string(compression) + " (only BI_RGB)");

  // 8-bit: 0 means a full palette. 24-bit may carry an optional palette too; it is skipped.
  uint64_t paletteEntries = colorsUsed;
  if (bitCount == 8) {
    // An 8-bit picture cannot use more than 256 palette entries.
    if (colorsUsed > 256) malformed("palette of " + std::to_string(colorsUsed) + " entries");
    if (colorsUsed == 0) paletteEntries = 256;
  }
  const uint64_t paletteBytes = paletteEntries * 4;
  if (paletteBytes > dib.size() - headerSize) malformed("palette runs past the end of the data");
  const uint64_t headersEnd = headerSize + paletteBytes;
  // Without a file header the bits follow the palette. An 8-bit picture with colorsUsed 0 has its
  // bits at 40 + 256 * 4 = 1064.
  const uint64_t bits = bitsAt.value_or(headersEnd);
  if (bits < headersEnd) malformed("pixel bits start inside the headers");

  const int rows = height < 0 ? -height : height;
  const bool topDown = height < 0;
  // Rows are padded to whole 4-byte words. Width 3 at 24 bits gives (72 + 31) / 32 = 3 words,
  // which is 12 bytes. Width 5 at 8 bits gives 8 bytes.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
  // Dividing the bytes available by stride avoids multiplying stride by rows. Since width > 0,
  // stride is never 0.
  if (bits > dib.size() || (dib.size() - bits) / stride < static_cast<uint64_t>(rows))
    malformed(std::to_string(width) + "x" + std::to_string(rows) + " pixels need " +
              std::to_string(stride * rows) + " bytes of bits, " +
              std::to_string(bits > dib.size() ? 0 : dib.size() - bits) + " are there");
  // Caps the picture at 2^28 pixels before the pixel vector is allocated.
  if (static_cast<uint64_t>(width) * rows > (uint64_t{1} << 28)) malformed("picture too large");

  Image image{width, rows, std::vector<Rgba>(static_cast<size_t>(width) * rows)};
  for (int y = 0; y < rows; ++y) {
    // Bottom-up data stores the last row first, so output row y reads stored row rows - 1 - y.
    // With rows = 3, y = 0 reads stored row 2.
    const size_t row = static_cast<size_t>(bits + stride * static_cast<uint64_t>(topDown ? y : rows - 1 - y));
    Rgba* out = &image.pixels[static_cast<size_t>(y) * width];
    if (bitCount == 24) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = &dib[row + 3 * static_cast<size_t>(x)];
        // Pixels are stored in blue, green, red order and are reordered here.
        out[x] = keyed(p[2], p[1], p[0]);
      }
    } else {
      for (int x = 0; x < width; ++x) {
        const uint8_t index = dib[row + x];
        // A palette of 16 entries with a pixel index of 20 is refused, not read past the palette.
        if (index >= paletteEntries)
          malformed("pixel (" + std::to_string(x) + "," + std::to_string(y) +
                    ") uses palette entry " + std::to_string(index) + " of " +
                    std::to_string(paletteEntries));
        // Palette entries are 4 bytes each, blue, green and red first, and start right after the
        // header.
        const uint8_t* p = &dib[headerSize + 4 * static_cast<size_t>(index)];
        out[x] = keyed(p[2], p[1], p[0]);
      }
    }
  }
  return image;
}

}  // namespace

// With no file header, the pixel bits are taken to follow the palette.
Image decodeDib(std::span<const uint8_t> dib) { return decode(dib, std::nullopt); }

// The 14-byte file header holds "BM" and, at byte 10, the bit offset counted from the file start.
// decode counts from the start of the DIB instead, so 14 is subtracted: an offset of 54 becomes
// 40, the headers end of a 24-bit picture with no palette.
Image decodeBmpFile(std::span<const uint8_t> file) {
  constexpr size_t kFileHeaderSize = 14;
  const Bytes in{file};
  in.need(0, kFileHeaderSize, "the file header");
  if (file[0] != 'B' || file[1] != 'M') malformed("no 'BM' signature");
  const uint32_t bitsOffset = in.u32(10, "the bits offset");
  if (bitsOffset < kFileHeaderSize) malformed("pixel bits start inside the file header");
  return decode(file.subspan(kFileHeaderSize), uint64_t{bitsOffset} - kFileHeaderSize);
}

// ---------------------------------------------------------------------------------------------
// Compositing

namespace {

// [from, to) of dst columns or rows covered by [start, start + length), clipped to [0, limit).
std::pair<int, int> clipSpan(int64_t start, int64_t length, int limit) {
  // Start -3, length 10 and limit 5 give [0,5). Start 8, length 4 and limit 5 give [8,8), an empty
  // span, because the end is never below the start.
  const int64_t from = std::max<int64_t>(start, 0);
  const int64_t to = std::min<int64_t>(start + length, limit);
  return {static_cast<int>(from), static_cast<int>(std::max(from, to))};
}

// The blits index pixels directly, so an image whose vector does not match its size is refused.
void checkShape(const Image& image, const char* role) {
  // A negative size, or a pixel count that differs from width * height, throws before any pixel is
  // indexed.
  if (image.width < 0 || image.height < 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    throw std::invalid_argument(std::string(role) + " image: " + std::to_string(image.width) + "x" +
                                std::to_string(image.height) + " with " +
                                std::to_string(image.pixels.size()) + " pixels");
}

// to[i] = from[i] wherever from[i] is not see-through: four pixels at a time where SSE2 is there.
void CopyShown(Rgba* to, const Rgba* from, int n) {
  int i = 0;
#if defined(__SSE2__)
  // Selects the fourth byte of each 4-byte pixel, the alpha byte on x86's little-endian order.
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= n; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + i));
    // `keep` is all ones in each lane whose source alpha is zero. The store then takes the
    // destination there and the source elsewhere.
    const __m128i keep = _mm_cmpeq_epi32(_mm_and_si128(s, alpha), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_or_si128(_mm_andnot_si128(keep, s), _mm_and_si128(keep, d)));
  }
#endif
  // Handles the last n % 4 pixels, or every pixel when SSE2 is absent.
  for (; i < n; ++i)
    if (from[i].a != 0) to[i] = from[i];
}

// Performs no bounds check. The only caller passes coordinates inside the clipped area.
void put(Image& dst, int x, int y, const Rgba& c) {
  if (c.a != 0) dst.pixels[static_cast<size_t>(y) * dst.width + x] = c;
}

}  // namespace

// A destination 10 wide with a 4-wide source at x = 8 gives columns [8,10), a width of 2.
Rect blitArea(const Image& dst, const Image& src, int x, int y) {
  const auto [x0, x1] = clipSpan(x, src.width, dst.width);
  const auto [y0, y1] = clipSpan(y, src.height, dst.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

void blit(Image& dst, const Image& src, int x, int y) { blit(dst, src, x, y, {0, 0, dst.width, dst.height}); }

void blit(Image& dst, const Image& src, int x, int y, const Rect& clip) {
  checkShape(dst, "destination");
  checkShape(src, "source");
  const Rect area = intersection(blitArea(dst, src, x, y), clip);
  for (int dy = area.y; dy < area.y + area.height; ++dy) {
    // The source offset is the area's position minus (x, y), which is never negative because the
    // area starts at or after (x, y). It is computed in 64 bits.
    const Rgba* from = &src.pixels[static_cast<size_t>(dy - int64_t{y}) * src.width + (area.x - int64_t{x})];
    Rgba* to = &dst.pixels[static_cast<size_t>(dy) * dst.width + area.x];
    CopyShown(to, from, area.width);
  }
}

Rect blitRotatedArea(const Image& dst, const Image& src, double pivotX, double pivotY, double atX,
                     double atY, double angle) {
  for (double v : {pivotX, pivotY, atX, atY, angle})
    if (!std::isfinite(v)) throw std::invalid_argument("blitRotated: non-finite position or angle");
  // An empty source or destination gives an empty area, before any trigonometry is done.
  if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0) return {};
  const double c = std::cos(angle), s = std::sin(angle);
  // Destination box covered by the turned source (its pixel edges lie at -0.5 and size - 0.5).
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  // The four outer pixel corners of the source are turned about the pivot and moved so that the
  // pivot lands at (atX, atY). The box around them bounds every pixel drawn.
  for (double cx : {-0.5, src.width - 0.5})
    for (double cy : {-0.5, src.height - 0.5}) {
      const double px = cx - pivotX, py = cy - pivotY;
      const double X = atX + c * px - s * py, Y = atY + s * px + c * py;
      minX = std::min(minX, X), maxX = std::max(maxX, X);
      minY = std::min(minY, Y), maxY = std::max(maxY, Y);
    }
  // Clamp in floating point before converting, so far-away positions cannot overflow an int.
  const auto clampTo = [](double v, int limit) {
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
  };
  // The extra pixel on the far edge widens the box: maxX 9.2 gives ceil 10, plus 1 is 11, then
  // clamped to the width.
  const int x0 = clampTo(std::floor(minX), dst.width), x1 = clampTo(std::ceil(maxX) + 1, dst.width);
  const int y0 = clampTo(std::floor(minY), dst.height), y1 = clampTo(std::ceil(maxY) + 1, dst.height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

void blitRotated(Image& dst, const Image& src, double pivotX, double pivotY, double atX,
                 double atY, double angle) {
  blitRotated(dst, src, pivotX, pivotY, atX, atY, angle, {0, 0, dst.width, dst.height});
}

void blitRotated(Image& dst, const Image& src, double pivotX, double pivotY, double atX,
                 double atY, double angle, const Rect& clip) {
  checkShape(dst, "destination");
  checkShape(src, "source");
  const Rect area = intersection(blitRotatedArea(dst, src, pivotX, pivotY, atX, atY, angle), clip);
  if (area.empty()) return;
  const double c = std::cos(angle), s = std::sin(angle);
  for (int dy = area.y; dy < area.y + area.height; ++dy) {
    const double v = dy - atY;
    for (int dx = area.x; dx < area.x + area.width; ++dx) {
      const double u = dx - atX;
      // Inverse turn: which source pixel lands here.
      const double sx = std::floor(pivotX + c * u + s * v + 0.5);
      const double sy = std::floor(pivotY - s * u + c * v + 0.5);
      // The negated test also skips NaN coordinates.
      if (!(sx >= 0 && sy >= 0 && sx < src.width && sy < src.height)) continue;
      put(dst, dx, dy,
          src.pixels[static_cast<size_t>(sy) * src.width + static_cast<size_t>(sx)]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Needles

double needleAngle(std::span<const CalibrationPoint> rows, double cx, double cy, double value) {
  // The table must be non-empty, with finite values in non-decreasing order, or invalid_argument
  // is thrown.
  if (rows.empty()) throw std::invalid_argument("empty calibration table");
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!std::isfinite(rows[i].value))
      throw std::invalid_argument("calibration row " + std::to_string(i + 1) + " has no finite value");
    if (i > 0 && rows[i].value < rows[i - 1].value)
      throw std::invalid_argument("calibration row " + std::to_string(i + 1) + " is below the row before it");
  }
  // The direction from the centre (cx, cy) to a row's point, in (-pi, pi].
  const auto direction = [&](const CalibrationPoint& p) { return std::atan2(p.y - cy, p.x - cx); };

  // A NaN value, or one at or below the first row, points at the first row. A value at or above
  // the last row points at the last.
  if (std::isnan(value) || value <= rows.front().value) return direction(rows.front());
  if (value >= rows.back().value) return direction(rows.back());
  // rows[i].value <= value < rows[i + 1].value
  size_t i = 0;
  while (rows[i + 1].value <= value) ++i;
  // Rows with equal values are stepped over by the loop, so hi.value > value >= lo.value and the
  // division at 809 never divides by zero.
  const CalibrationPoint &lo = rows[i], &hi = rows[i + 1];
  constexpr double kTurn = 2 * std::numbers::pi;
  const double from = direction(lo);
  double sweep = direction(hi) - from;  // clockwise on screen: 0 <= sweep < 2*pi
  if (sweep < 0) sweep += kTurn;
  const double t = (value - lo.value) / (hi.value - lo.value);
  // Starting at 3 with a sweep of 0.5 and t = 1 gives 3.5, which the remainder brings to 3.5 -
  // 2pi, about -2.78.
  double angle = std::remainder(from + t * sweep, kTurn);  // into [-pi, pi]
  // remainder can return exactly -pi, which is moved to +pi so the result lies in (-pi, pi].
  if (angle <= -std::numbers::pi) angle += kTurn;
  return angle;
}

}  // namespace render
