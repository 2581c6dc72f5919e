#include "changes.h"

#include <algorithm>
#include <cstring>

namespace serve {
namespace {

// Pictures are compared in tiles of this many pixels square; changed tiles that touch (also
// corner to corner) make one area.
constexpr int kTile = 16;
// What a part costs beyond its pixels (its message, its PNG's own bytes, a draw on the page), in
// pixels: two areas closer than this are sent as one.
constexpr int64_t kPartCost = 64 * 64;
// At most this many parts; beyond this many areas (noise all over a picture) joining them pair
// by pair costs more than it saves, and they are sent as one.
constexpr size_t kMaxParts = 24;
constexpr size_t kMaxAreas = 64;

const render::Rgba* Row(const render::Image& image, int y) { return &image.pixels[static_cast<size_t>(y) * image.width]; }

bool SameSpan(const render::Image& a, const render::Image& b, int y, int x, int n) {
  return std::memcmp(Row(a, y) + x, Row(b, y) + x, sizeof(render::Rgba) * n) == 0;
}

// The smallest rectangle inside `box` holding every pixel that differs; `box` holds at least one.
Rect Tighten(const render::Image& a, const render::Image& b, const Rect& box) {
  int top = box.y, bottom = box.y + box.height - 1;
  while (top < bottom && SameSpan(a, b, top, box.x, box.width)) ++top;
  while (bottom > top && SameSpan(a, b, bottom, box.x, box.width)) --bottom;
  int left = box.x + box.width, right = box.x - 1;
  for (int y = top; y <= bottom; ++y) {
    const render::Rgba* pa = Row(a, y);
    const render::Rgba* pb = Row(b, y);
    for (int x = box.x; x < left; ++x)
      if (!(pa[x] == pb[x])) {
        left = x;
        break;
      }
    for (int x = box.x + box.width - 1; x > right; --x)
      if (!(pa[x] == pb[x])) {
        right = x;
        break;
      }
  }
  if (right < left) return box;  // (cannot happen: the box holds a change)
  return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

Rect Union(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Bounds(const std::vector<Rect>& rects) {
  Rect all;
  for (const Rect& r : rects) all = Union(all, r);
  return all;
}

std::vector<Rect> MergeRects(std::vector<Rect> rects) {
  std::erase_if(rects, [](const Rect& r) { return r.empty(); });
  if (rects.size() > kMaxAreas) return {Bounds(rects)};
  // Join the pair that wastes least while joining wastes less than a part costs, or while there
  // are too many parts.
  while (rects.size() > 1) {
    size_t bi = 0, bj = 1;
    int64_t best = INT64_MAX;
    for (size_t i = 0; i < rects.size(); ++i)
      for (size_t j = i + 1; j < rects.size(); ++j) {
        const int64_t waste = Union(rects[i], rects[j]).area() - rects[i].area() - rects[j].area();
        if (waste < best) best = waste, bi = i, bj = j;
      }
    if (best > kPartCost && rects.size() <= kMaxParts) break;
    rects[bi] = Union(rects[bi], rects[bj]);
    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(bj));
  }
  std::sort(rects.begin(), rects.end(), [](const Rect& p, const Rect& q) { return p.y != q.y ? p.y < q.y : p.x < q.x; });
  return rects;
}

std::vector<Rect> ChangedRects(const render::Image& a, const render::Image& b) {
  if (a.width != b.width || a.height != b.height) {
    if (b.width <= 0 || b.height <= 0) return {};
    return {{0, 0, b.width, b.height}};
  }
  if (b.width <= 0 || b.height <= 0) return {};
  const int columns = (b.width + kTile - 1) / kTile, rows = (b.height + kTile - 1) / kTile;
  // 0 unchanged, 1 changed, 2 changed and already part of an area.
  std::vector<uint8_t> tiles(static_cast<size_t>(columns) * rows, 0);
  bool any = false;
  for (int y = 0; y < b.height; ++y) {
    if (SameSpan(a, b, y, 0, b.width)) continue;
    uint8_t* tileRow = &tiles[static_cast<size_t>(y / kTile) * columns];
    for (int tx = 0; tx < columns; ++tx) {
      if (tileRow[tx]) continue;
      const int x = tx * kTile;
      if (!SameSpan(a, b, y, x, std::min(kTile, b.width - x))) tileRow[tx] = 1, any = true;
    }
  }
  if (!any) return {};

  // Each group of touching changed tiles, as the rectangle of tiles around it.
  std::vector<Rect> areas;
  std::vector<std::pair<int, int>> stack;
  for (int ty = 0; ty < rows; ++ty)
    for (int tx = 0; tx < columns; ++tx) {
      if (tiles[static_cast<size_t>(ty) * columns + tx] != 1) continue;
      int x0 = tx, x1 = tx, y0 = ty, y1 = ty;
      tiles[static_cast<size_t>(ty) * columns + tx] = 2;
      stack.assign(1, {tx, ty});
      while (!stack.empty()) {
        const auto [cx, cy] = stack.back();
        stack.pop_back();
        x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
        for (int ny = std::max(cy - 1, 0); ny <= std::min(cy + 1, rows - 1); ++ny)
          for (int nx = std::max(cx - 1, 0); nx <= std::min(cx + 1, columns - 1); ++nx) {
            uint8_t& t = tiles[static_cast<size_t>(ny) * columns + nx];
            if (t == 1) t = 2, stack.emplace_back(nx, ny);
          }
      }
      const int px = x0 * kTile, py = y0 * kTile;
      areas.push_back({px, py, std::min((x1 + 1) * kTile, b.width) - px, std::min((y1 + 1) * kTile, b.height) - py});
    }
  if (areas.size() > kMaxAreas) areas = {Bounds(areas)};
  for (Rect& r : areas) r = Tighten(a, b, r);
  return MergeRects(std::move(areas));
}

}  // namespace serve
