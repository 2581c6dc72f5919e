// Handing readers the pictures the panel thread published: the whole picture or the parts that
// changed since a frame the reader has, encoded once and shared by readers at the same frame.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "serve/session/changed_rects.h"
#include "serve/session/frame_png.h"
#include "serve/session/session.h"
#include "serve/session/session_clock.h"

namespace serve {
namespace {

// Up to this many pixels (1 MB) of a frame's parts are sent as bare pixels, the rest as PNG.
constexpr int64_t kBarePixels = 256 * 1024;

// Starts `out` (a FramePart or FrameParts) with the window's frame number and size; returns its
// picture.
template <class Frames, class Out>
std::shared_ptr<const render::Image> StartAnswer(const Frames& f, Out& out) {
  out.number = f.number;
  out.width = f.picture->width;
  out.height = f.picture->height;
  return f.picture;
}

// Counts `pictures` encoded in `ms`, `bytes` in all, into the running averages.
void CountEncoding(Stats& stats, double ms, size_t bytes, size_t pictures) {
  Average(stats.encodeMs, ms, stats.pngs == 0);
  Average(stats.pngBytes, static_cast<double>(bytes), stats.pngs == 0);
  stats.pngs += pictures;
}

}  // namespace

FramePart Session::frame(int windowIndex, uint64_t since) {
  touch();
  FramePart out;
  std::shared_ptr<const render::Image> picture;
  {
    std::lock_guard lock(stateMutex_);
    const WindowFrames& f = drawnWindow(windowIndex);
    picture = StartAnswer(f, out);
    if (since == f.number) return out;  // up to date: no picture
    const Rect part = panel::bounds(ChangesSince(f, since));
    if (part.width < picture->width || part.height < picture->height) {
      out.whole = false;
      out.part = part;
    }
    if (out.whole) {
      out.part = {0, 0, picture->width, picture->height};
      if (f.wholePng && f.wholePngNumber == f.number) {
        out.png = f.wholePng;
        return out;
      }
    }
  }
  // Encoding works on the immutable picture, outside every lock.
  const auto start = Clock::now();
  out.png = std::make_shared<const std::vector<uint8_t>>(EncodeFramePng(*picture, out.part));
  const double ms = Milliseconds(Clock::now() - start);
  std::lock_guard lock(stateMutex_);
  CountEncoding(stats_, ms, out.png->size(), 1);
  if (static_cast<size_t>(windowIndex) >= frames_.size()) return out;  // the panel was replaced meanwhile
  WindowFrames& f = frames_[windowIndex];
  if (out.whole && f.number == out.number) {
    f.wholePng = out.png;
    f.wholePngNumber = out.number;
  }
  return out;
}

const Session::WindowFrames& Session::drawnWindow(int windowIndex) const {
  if (windowIndex < 0 || static_cast<size_t>(windowIndex) >= frames_.size() || !frames_[windowIndex].picture)
    throw std::out_of_range("no picture of window " + std::to_string(windowIndex));
  return frames_[windowIndex];
}

std::vector<Rect> Session::ChangesSince(const WindowFrames& f, uint64_t since) {
  if (since == f.number) return {};
  // Only if every change after `since` is still known.
  if (since != 0 && since < f.number && !f.changes.empty() && f.changes.front().first <= since + 1) {
    std::vector<Rect> rects;
    for (const auto& [number, changed] : f.changes)
      if (number > since) rects.insert(rects.end(), changed.begin(), changed.end());
    return MergeRects(std::move(rects));
  }
  return {{0, 0, f.picture->width, f.picture->height}};
}

FrameParts Session::parts(int windowIndex, uint64_t since) {
  touch();
  std::lock_guard encoding(encodeMutex_);
  std::shared_ptr<const render::Image> picture;
  FrameParts out;
  std::vector<Rect> rects;
  {
    std::lock_guard lock(stateMutex_);
    const WindowFrames& f = drawnWindow(windowIndex);
    picture = StartAnswer(f, out);
    if (since == f.number) return out;  // up to date: no picture
    if (f.lastParts && f.lastParts->number == f.number && f.lastPartsSince == since) return *f.lastParts;
    rects = ChangesSince(f, since);
    out.whole = rects.size() == 1 && rects[0] == Rect{0, 0, picture->width, picture->height};
    if (out.whole && f.wholePng && f.wholePngNumber == f.number) {
      out.parts.push_back({rects[0], FrameParts::Format::Png, f.wholePng});
      return out;
    }
  }
  // Encoding works on the immutable picture, outside the state's lock.
  const auto start = Clock::now();
  size_t bytes = 0;
  int64_t bare = 0;
  for (const Rect& r : rects) {
    // Small parts go bare: copying them costs less than encoding and decoding them.
    if (!out.whole && bare + r.area() <= kBarePixels) {
      bare += r.area();
      out.parts.push_back({r, FrameParts::Format::Pixels, std::make_shared<const std::vector<uint8_t>>(FramePixels(*picture, r))});
    } else {
      out.parts.push_back({r, FrameParts::Format::Png, std::make_shared<const std::vector<uint8_t>>(EncodeFramePng(*picture, r))});
    }
    bytes += out.parts.back().bytes->size();
  }
  const double ms = Milliseconds(Clock::now() - start);
  std::lock_guard lock(stateMutex_);
  CountEncoding(stats_, ms, bytes, out.parts.size());
  if (static_cast<size_t>(windowIndex) >= frames_.size()) return out;  // the panel was replaced meanwhile
  WindowFrames& f = frames_[windowIndex];
  if (f.number == out.number) {
    f.lastParts = std::make_shared<const FrameParts>(out);
    f.lastPartsSince = since;
    if (out.whole) {
      f.wholePng = out.parts[0].bytes;
      f.wholePngNumber = out.number;
    }
  }
  return out;
}

}  // namespace serve
