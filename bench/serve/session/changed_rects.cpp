#include "serve/session/changed_rects.h"

#include <algorithm>
#include <cstdint>

namespace serve {
namespace {

// What a part costs beyond its pixels (its message, its PNG's own bytes, a draw on the page), in
// pixels: two areas closer than this are sent as one.
constexpr int64_t kPartCost = 64 * 64;
// At most this many parts; beyond this many areas (noise all over a picture) joining them pair
// by pair costs more than it saves, and they are sent as one.
constexpr size_t kMaxParts = 24;
constexpr size_t kMaxAreas = 64;

}  // namespace

std::vector<Rect> MergeRects(std::vector<Rect> rects) {
  std::erase_if(rects, [](const Rect& r) { return r.empty(); });
  if (rects.size() > kMaxAreas) return {panel::bounds(rects)};
  // Join the pair that wastes least while joining wastes less than a part costs, or while there
  // are too many parts.
  while (rects.size() > 1) {
    size_t bi = 0, bj = 1;
    int64_t best = INT64_MAX;
    for (size_t i = 0; i < rects.size(); ++i)
      for (size_t j = i + 1; j < rects.size(); ++j) {
        const int64_t waste = panel::bounds(rects[i], rects[j]).area() - rects[i].area() - rects[j].area();
        if (waste < best) best = waste, bi = i, bj = j;
      }
    if (best > kPartCost && rects.size() <= kMaxParts) break;
    rects[bi] = panel::bounds(rects[bi], rects[bj]);
    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(bj));
  }
  std::sort(rects.begin(), rects.end(), [](const Rect& p, const Rect& q) { return p.y != q.y ? p.y < q.y : p.x < q.x; });
  return rects;
}

std::vector<Rect> ChangedRects(const render::Image& a, const render::Image& b) {
  return MergeRects(panel::changedAreas(a, b));
}

std::vector<Rect> ChangedRects(const render::Image& a, const render::Image& b, const std::vector<Rect>& within) {
  return MergeRects(panel::changedAreas(a, b, within));
}

}  // namespace serve
