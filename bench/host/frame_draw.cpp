// A gauge's frame: the pictures HostDrawElements puts on it, drawn again only where they moved,
// and what changed in it since the panel last looked.
#include <algorithm>
#include <cstring>

#include "module.h"

namespace host {

// A frame of the same size with the same pictures in the same places is left as it is. Otherwise
// only the areas of the draws that differ (before and after) are drawn again, and the pixels in
// them that really changed are what the frame reports.
void Module::drawFrame(std::vector<Draw> draws, int width, int height) {
  render::Image sized;
  sized.width = width, sized.height = height;
  for (Draw& d : draws)
    d.area = d.rotated ? render::blitRotatedArea(sized, *d.picture, d.pivotX, d.pivotY, d.x, d.y, d.angle)
                       : render::blitArea(sized, *d.picture, d.x, d.y);
  const bool resized = !framed_ || frame_.width != width || frame_.height != height;
  if (!resized && draws == drawn_) return;
  framed_ = false;  // a blit that throws leaves the frame half drawn: the next draw is whole
  // Every draw, in order, changing only the frame pixels inside `clip`.
  const auto drawIn = [&](const render::Rect& clip) {
    for (const Draw& d : draws) {
      if (d.rotated) {
        render::blitRotated(frame_, *d.picture, d.pivotX, d.pivotY, d.x, d.y, d.angle, clip);
      } else {
        render::blit(frame_, *d.picture, d.x, d.y, clip);
      }
    }
  };
  if (resized) {
    render::refill(frame_, width, height);
    drawIn({0, 0, width, height});
    drawn_ = std::move(draws);
    framed_ = true;
    damage_.whole = true, damage_.parts.clear();
    return;
  }

  // The areas to draw again; those that meet are drawn as one (their bounds), so that no pixel
  // is drawn twice.
  std::vector<render::Rect> areas;
  for (size_t i = 0; i < std::max(draws.size(), drawn_.size()); ++i) {
    if (i < draws.size() && i < drawn_.size() && draws[i] == drawn_[i]) continue;
    for (const std::vector<Draw>* list : {&drawn_, &draws})
      if (i < list->size() && !(*list)[i].area.empty()) areas.push_back((*list)[i].area);
  }
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < areas.size() && !merged; ++i)
      for (size_t j = i + 1; j < areas.size() && !merged; ++j) {
        if (render::intersection(areas[i], areas[j]).empty()) continue;
        areas[i] = render::bounds(areas[i], areas[j]);
        areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
      }
  }
  const auto row = [&](const render::Rect& r, int y) { return frame_.pixels.begin() + static_cast<std::ptrdiff_t>(y) * width + r.x; };
  // The pixels of each area as they are, to tell afterwards which of them changed.
  std::vector<render::Rgba> before;
  if (!damage_.whole)
    for (const render::Rect& r : areas)
      for (int y = r.y; y < r.y + r.height; ++y) before.insert(before.end(), row(r, y), row(r, y) + r.width);
  // Each area cleared, then drawn again.
  for (const render::Rect& r : areas) {
    for (int y = r.y; y < r.y + r.height; ++y) std::fill(row(r, y), row(r, y) + r.width, render::kSeeThrough);
    drawIn(r);
  }
  drawn_ = std::move(draws);
  framed_ = true;
  if (damage_.whole) return;

  // Each area shrunk to the pixels in it that changed.
  const auto same = [](const render::Rgba& a, const render::Rgba& b) {
    uint32_t x, y;
    std::memcpy(&x, &a, 4), std::memcpy(&y, &b, 4);
    return x == y;
  };
  const render::Rgba* old = before.data();
  for (const render::Rect& r : areas) {
    int x0 = r.width, y0 = -1, x1 = -1, y1 = -1;  // relative to the area
    for (int y = 0; y < r.height; ++y, old += r.width) {
      const render::Rgba* now = &*row(r, r.y + y);
      if (std::memcmp(old, now, sizeof(render::Rgba) * static_cast<size_t>(r.width)) == 0) continue;
      int first = 0, last = r.width - 1;
      while (same(old[first], now[first])) ++first;
      while (same(old[last], now[last])) --last;
      x0 = std::min(x0, first), x1 = std::max(x1, last);
      if (y0 < 0) y0 = y;
      y1 = y;
    }
    if (y0 >= 0) damage_.parts.push_back({r.x + x0, r.y + y0, x1 - x0 + 1, y1 - y0 + 1});
  }
  // Many small changes are told as the one rectangle that holds them.
  constexpr size_t kMaxParts = 32;
  if (damage_.parts.size() > kMaxParts) damage_.parts.assign(1, render::bounds(damage_.parts));
}

Module::FrameDamage Module::takeDamage() {
  FrameDamage taken = std::move(damage_);
  damage_ = {};
  return taken;
}

}  // namespace host
