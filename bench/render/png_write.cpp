// Writing PNG: encoding frames, fast enough for a live panel, and writing them to files through
// bench/files (a temporary name renamed into place, so a reader never sees half a file and a
// failure leaves the old one as it was).
//
// The encoding: the rows unfiltered, one zlib stream from libdeflate at its fastest level, and the
// chunks written here. On the sample panel this is about twice as fast as libpng with zlib level 1
// and the Sub filter, and a little smaller: drawn pictures are flat areas and repeated textures,
// which the match finder takes whole when no filter breaks them up. libpng would also cost a call
// and a copy per row, and its crc32 binds to the emulator library's own.
#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "files/user_file.h"
#include "render/image.h"

namespace render {
namespace {

static_assert(sizeof(Rgba) == 4, "Rgba must be four packed bytes");

// Chunk data is at most 2^31 - 1 bytes; the image data goes into IDAT chunks of at most this.
constexpr size_t kMaxChunk = size_t{1} << 30;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A byte buffer that grows without clearing what it gains: the rows and the stream are written
// whole before they are read, and clearing and faulting in two fresh megabytes each frame showed.
class Scratch {
 public:
  uint8_t* get(size_t bytes) {
    if (bytes > size_) {
      data_.reset(new uint8_t[bytes]);
      size_ = bytes;
    }
    return data_.get();
  }
  // Large pictures are rare: their buffers are not kept once the frame is written.
  void trim() {
    if (size_ > kKept) data_.reset(), size_ = 0;
  }

 private:
  static constexpr size_t kKept = size_t{32} << 20;
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

// Made once per thread with its buffers: the compressor's tables alone are large enough that
// making one per frame would show.
struct Encoder {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor{libdeflate_alloc_compressor(1)};
  Scratch rows, stream;
};

Encoder& ThreadEncoder() {
  thread_local Encoder e;
  if (!e.compressor) throw std::runtime_error("encodePng: out of memory");
  return e;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}

// A chunk: length, type, data, and the CRC of type and data.
void Chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t length) {
  Put32(out, static_cast<uint32_t>(length));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  if (length != 0) out.insert(out.end(), data, data + length);
  Put32(out, libdeflate_crc32(0, &out[typeAt], 4 + length));
}

// The rows as PNG stores them: each a filter-type byte, 0 (none), then the pixels, in `rows` with
// two spare bytes at its end. RGB drops the alpha bytes: each pair of pixels is stored as eight
// bytes whose last two are overwritten by what follows (the next pair, the next row's type byte,
// or the spare bytes). Returns the AND of every alpha byte, so packing RGB and finding out
// whether that was right take one pass.
uint8_t Rows(const Image& image, bool rgb, uint8_t* rows) {
  const size_t width = static_cast<size_t>(image.width);
  const size_t rowBytes = 1 + width * (rgb ? 3 : 4);
  uint64_t alphas = ~uint64_t{0};
  for (int y = 0; y < image.height; ++y) {
    const Rgba* src = &image.pixels[static_cast<size_t>(y) * width];
    uint8_t* out = &rows[static_cast<size_t>(y) * rowBytes];
    *out++ = 0;
    if (!rgb) {
      std::memcpy(out, src, 4 * width);
      continue;
    }
    size_t x = 0;
    for (; x + 2 <= width; x += 2) {
      uint64_t two;
      std::memcpy(&two, &src[x], 8);
      alphas &= two;
      const uint64_t packed = (two & 0xFFFFFFu) | ((two >> 8) & 0xFFFFFF000000u);
      std::memcpy(out + 3 * x, &packed, 8);
    }
    if (x < width) {
      uint32_t one;
      std::memcpy(&one, &src[x], 4);
      alphas &= one | 0xFFFFFFFF00000000u;
      std::memcpy(out + 3 * x, &one, 4);
    }
  }
  // Rgba keeps alpha in the fourth byte, the top of each little-endian half.
  return static_cast<uint8_t>((alphas >> 24) & (alphas >> 56));
}

}  // namespace

std::vector<uint8_t> encodePng(const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    throw std::runtime_error("encodePng: image of " + std::to_string(image.width) + "x" +
                             std::to_string(image.height) + " with " +
                             std::to_string(image.pixels.size()) + " pixels cannot be written");
  // RGB when no pixel is see-through: a quarter fewer bytes to compress and send. Frames of
  // windows are opaque, so RGB is tried first and RGBA written only when a pixel is not.
  static_assert(std::endian::native == std::endian::little, "Rows reads pixels as little-endian words");
  Encoder& e = ThreadEncoder();
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  uint8_t* rows = e.rows.get(pixels * 4 + static_cast<size_t>(image.height) + 2);
  bool rgb = Rows(image, true, rows) == 255;
  if (!rgb) Rows(image, false, rows);
  const size_t rowsBytes = (1 + static_cast<size_t>(image.width) * (rgb ? 3 : 4)) * static_cast<size_t>(image.height);
  const size_t bound = libdeflate_zlib_compress_bound(e.compressor.get(), rowsBytes);
  uint8_t* stream = e.stream.get(bound);
  const size_t streamBytes = libdeflate_zlib_compress(e.compressor.get(), rows, rowsBytes, stream, bound);
  if (streamBytes == 0) throw std::runtime_error("encodePng: deflate failed");

  std::vector<uint8_t> out;
  out.reserve(streamBytes + 64 + 12 * (streamBytes / kMaxChunk));
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.insert(out.end(), kSignature, kSignature + 8);
  uint8_t header[13] = {};
  const auto be32 = [](uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24), at[1] = static_cast<uint8_t>(v >> 16), at[2] = static_cast<uint8_t>(v >> 8),
    at[3] = static_cast<uint8_t>(v);
  };
  be32(header, static_cast<uint32_t>(image.width));
  be32(header + 4, static_cast<uint32_t>(image.height));
  header[8] = 8;               // bits per channel
  header[9] = rgb ? 2 : 6;     // truecolour, without or with alpha
  // compression 0 (deflate), filter method 0, no interlace
  Chunk(out, "IHDR", header, sizeof header);
  for (size_t at = 0; at < streamBytes; at += kMaxChunk)
    Chunk(out, "IDAT", stream + at, std::min(kMaxChunk, streamBytes - at));
  Chunk(out, "IEND", nullptr, 0);
  e.rows.trim(), e.stream.trim();
  return out;
}

void writePng(const Image& image, const std::string& path) {
  const std::vector<uint8_t> bytes = encodePng(image);
  // A picture the bench made and makes again on request: no backup of the one it replaces.
  files::Replace(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), files::Backup::kNone);
}

void replacePng(const Image& image, const std::string& path) { writePng(image, path); }

}  // namespace render
