#include "panel/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <stdexcept>
#include <string>

namespace panel {
namespace {

struct Tap {
  int index;
  float weight;
};

// For each of the n destination pixels along one axis, the source pixels it draws from and
// their weights (which add up to 1): the covered span when shrinking, the two nearest when
// enlarging. taps[first[d] .. first[d + 1]) belong to pixel d.
struct Axis {
  std::vector<Tap> taps;
  std::vector<int> first;
};

Axis MakeAxis(int source, int n) {
  Axis a;
  a.first.reserve(static_cast<size_t>(n) + 1);
  const double step = static_cast<double>(source) / n;
  for (int d = 0; d < n; ++d) {
    a.first.push_back(static_cast<int>(a.taps.size()));
    if (source > n) {
      const double from = d * step, to = (d + 1) * step;
      for (int i = static_cast<int>(std::floor(from)); i < static_cast<int>(std::ceil(to)) && i < source; ++i) {
        const double covered = std::min(to, i + 1.0) - std::max(from, static_cast<double>(i));
        if (covered > 0) a.taps.push_back({i, static_cast<float>(covered / step)});
      }
    } else {
      const double centre = (d + 0.5) * step - 0.5;
      const int i = static_cast<int>(std::floor(centre));
      const float f = static_cast<float>(centre - i);
      a.taps.push_back({std::clamp(i, 0, source - 1), 1.0f - f});
      if (f > 0) a.taps.push_back({std::clamp(i + 1, 0, source - 1), f});
    }
  }
  a.first.push_back(static_cast<int>(a.taps.size()));
  return a;
}

// v rounded half away from zero into 0..255; v is never negative here (weights and channels
// are not), so adding a half and truncating rounds as lround does, at a fraction of its cost.
uint8_t Channel(float v) { return v >= 254.5f ? 255 : static_cast<uint8_t>(std::max(v, 0.0f) + 0.5f); }

// Axes depend only on the source length and the box length: a placed gauge asks for the same
// two every frame, so they are made once.
const Axis& CachedAxis(int source, int n) {
  thread_local std::map<std::pair<int, int>, Axis> axes;
  auto it = axes.find({source, n});
  if (it == axes.end()) {
    if (axes.size() >= 256) axes.clear();  // panels place a handful of sizes; stay bounded
    it = axes.emplace(std::make_pair(source, n), MakeAxis(source, n)).first;
  }
  return it->second;
}

void Blend(render::Rgba& d, float r, float g, float b, float cover) {
  if (cover >= 0.999f) {
    d = {Channel(r), Channel(g), Channel(b), 255};
    return;
  }
  const float keep = 1.0f - cover;
  d = {Channel(r * cover + d.r * keep), Channel(g * cover + d.g * keep), Channel(b * cover + d.b * keep),
       Channel(255.0f * cover + d.a * keep)};
}

bool Inside(const Rect& r, int x, int y) {
  return x >= r.x && y >= r.y && int64_t{x} < int64_t{r.x} + r.width && int64_t{y} < int64_t{r.y} + r.height;
}

// A two-pixel-wide line (the pixel and its right neighbour), only where it lies inside `clip`.
void Line(render::Image& dst, int x0, int y0, int x1, int y1, render::Rgba colour, const Rect& clip) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  for (int err = dx + dy;;) {
    for (int t = 0; t <= 1; ++t)
      if (Inside(clip, x0 + t, y0)) dst.pixels[static_cast<size_t>(y0) * dst.width + x0 + t] = colour;
    if (x0 == x1 && y0 == y1) return;
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}


}  // namespace

void drawScaled(render::Image& dst, const render::Image& src, int x, int y, int w, int h) {
  drawScaled(dst, src, x, y, w, h, Rect{0, 0, dst.width, dst.height});
}

void drawScaled(render::Image& dst, const render::Image& src, int x, int y, int w, int h, const Rect& clip) {
  if (w <= 0 || h <= 0 || src.width <= 0 || src.height <= 0) return;
  if (dst.pixels.size() != static_cast<size_t>(dst.width) * dst.height || src.pixels.size() != static_cast<size_t>(src.width) * src.height)
    throw std::invalid_argument("drawScaled: an image whose pixels do not match its size");
  const Rect area = intersection(intersection(Rect{x, y, w, h}, clip), Rect{0, 0, dst.width, dst.height});
  if (area.empty()) return;
  const int x0 = area.x, x1 = area.x + area.width, y0 = area.y, y1 = area.y + area.height;
  if (w == src.width && h == src.height) {  // at its own size: a copy of every pixel that is not see-through
    for (int dy = y0; dy < y1; ++dy) {
      const render::Rgba* from = &src.pixels[static_cast<size_t>(dy - y) * src.width + (x0 - x)];
      render::Rgba* to = &dst.pixels[static_cast<size_t>(dy) * dst.width + x0];
      for (int i = 0, n = x1 - x0; i < n; ++i)
        if (from[i].a != 0) to[i] = from[i];
    }
    return;
  }
  const Axis& ax = CachedAxis(src.width, w);
  const Axis& ay = CachedAxis(src.height, h);
  const Tap* xTaps = ax.taps.data();
  const int* xFirst = ax.first.data();
  for (int dy = y0; dy < y1; ++dy) {
    const int ry = dy - y;
    const int j0 = ay.first[ry], j1 = ay.first[ry + 1];
    render::Rgba* out = &dst.pixels[static_cast<size_t>(dy) * dst.width];
    for (int dx = x0; dx < x1; ++dx) {
      const int rx = dx - x;
      const int i0 = xFirst[rx], i1 = xFirst[rx + 1];
      float r = 0, g = 0, b = 0, cover = 0;
      for (int j = j0; j < j1; ++j) {
        const Tap ty = ay.taps[j];
        const render::Rgba* row = &src.pixels[static_cast<size_t>(ty.index) * src.width];
        for (int i = i0; i < i1; ++i) {
          const Tap tx = xTaps[i];
          const render::Rgba p = row[tx.index];
          if (p.a == 0) continue;
          const float weight = tx.weight * ty.weight * (p.a == 255 ? 1.0f : p.a / 255.0f);
          r += p.r * weight, g += p.g * weight, b += p.b * weight, cover += weight;
        }
      }
      if (cover < 1.0f / 512) continue;
      Blend(out[dx], r / cover, g / cover, b / cover, cover);
    }
  }
}

Rect scaledPart(int sourceWidth, int sourceHeight, int w, int h, const Rect& part) {
  const Rect inSource = intersection(part, Rect{0, 0, sourceWidth, sourceHeight});
  if (w <= 0 || h <= 0 || inSource.empty()) return {};
  // Along one axis: the box pixels with a tap inside [from, to). Taps run in source order as the
  // box pixels do, so the pixels that qualify are one run.
  const auto span = [](int source, int n, int from, int to, int& first, int& count) {
    if (source == n) {
      first = from, count = to - from;
      return;
    }
    const Axis& a = CachedAxis(source, n);
    int lo = -1, hi = -1;
    for (int d = 0; d < n; ++d) {
      bool hit = false;
      for (int t = a.first[d]; t < a.first[d + 1] && !hit; ++t) hit = a.taps[t].index >= from && a.taps[t].index < to;
      if (hit) {
        if (lo < 0) lo = d;
        hi = d;
      }
    }
    first = std::max(lo, 0), count = lo < 0 ? 0 : hi - lo + 1;
  };
  Rect out;
  span(sourceWidth, w, inSource.x, inSource.x + inSource.width, out.x, out.width);
  span(sourceHeight, h, inSource.y, inSource.y + inSource.height, out.y, out.height);
  return out.empty() ? Rect{} : out;
}

void drawPlaceholder(render::Image& dst, int x, int y, int w, int h) {
  drawPlaceholder(dst, x, y, w, h, Rect{0, 0, dst.width, dst.height});
}

void drawPlaceholder(render::Image& dst, int x, int y, int w, int h, const Rect& clip) {
  if (w <= 0 || h <= 0) return;
  const Rect area = intersection(clip, Rect{0, 0, dst.width, dst.height});
  const Rect fill = intersection(area, Rect{x, y, w, h});
  const render::Rgba red{230, 40, 40, 255};
  for (int py = fill.y; py < fill.y + fill.height; ++py)
    for (int px = fill.x; px < fill.x + fill.width; ++px)
      Blend(dst.pixels[static_cast<size_t>(py) * dst.width + px], 110, 16, 16, 0.45f);
  const int right = x + w - 1, bottom = y + h - 1;
  for (int t = 0; t < 2; ++t) {
    Line(dst, x, y + t, right - 1, y + t, red, area);
    Line(dst, x, bottom - t, right - 1, bottom - t, red, area);
    Line(dst, x + t, y, x + t, bottom, red, area);
    Line(dst, right - 1 - t, y, right - 1 - t, bottom, red, area);
  }
  Line(dst, x, y, right - 1, bottom, red, area);
  Line(dst, x, bottom, right - 1, y, red, area);
}

}  // namespace panel
