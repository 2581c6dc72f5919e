#include "canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "panel.h"

namespace panel {
namespace {

// Damaged rectangles are merged while they overlap; past this many, their bounds are redrawn.
constexpr size_t kMaxDamaged = 64;

// What a placement can change on the window: its box, or for a placeholder the box and the two
// pixels around it that its lines may reach.
Rect Footprint(const Rect& box, bool placeholder) {
  if (!placeholder || box.empty()) return box;
  const auto to = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {to(int64_t{box.x} - 2), to(int64_t{box.y} - 2), to(int64_t{box.width} + 4), to(int64_t{box.height} + 4)};
}

bool SameRow(const render::Image& a, const render::Image& b, int y) {
  const size_t at = static_cast<size_t>(y) * a.width;
  return std::memcmp(&a.pixels[at], &b.pixels[at], sizeof(render::Rgba) * a.width) == 0;
}

// The smallest rectangle holding every pixel that differs between two pictures of one size.
Rect ChangedPart(const render::Image& before, const render::Image& now) {
  int top = 0, bottom = now.height - 1;
  while (top <= bottom && SameRow(before, now, top)) ++top;
  if (top > bottom) return {};
  while (SameRow(before, now, bottom)) --bottom;
  int left = now.width, right = -1;
  for (int y = top; y <= bottom; ++y) {
    const render::Rgba* a = &before.pixels[static_cast<size_t>(y) * now.width];
    const render::Rgba* b = &now.pixels[static_cast<size_t>(y) * now.width];
    for (int x = 0; x < left; ++x)
      if (!(a[x] == b[x])) {
        left = x;
        break;
      }
    for (int x = now.width - 1; x > right; --x)
      if (!(a[x] == b[x])) {
        right = x;
        break;
      }
  }
  return {left, top, right - left + 1, bottom - top + 1};
}

// Merges overlapping rectangles until none overlap; too many become one.
void Merge(std::vector<Rect>& rects) {
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < rects.size() && !merged; ++i)
      for (size_t j = i + 1; j < rects.size(); ++j)
        if (!intersection(rects[i], rects[j]).empty()) {
          rects[i] = bounds(rects[i], rects[j]);
          rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
          break;
        }
  }
}

}  // namespace

void Canvas::clear() {
  picture_ = {};
  shown_.clear();
  background_ = nullptr;
  valid_ = false;
}

size_t Canvas::pixels() const {
  size_t n = picture_.pixels.size();
  for (const Shown& s : shown_) n += s.frame.pixels.size();
  return n;
}

void Canvas::drawAll(const Window& window) {
  picture_ = window.background;
  background_ = window.background.pixels.data();
  backgroundWidth_ = window.background.width, backgroundHeight_ = window.background.height;
  shown_.assign(window.gauges.size(), Shown{});
  for (size_t i = 0; i < window.gauges.size(); ++i) {
    const Placement& p = window.gauges[i];
    Shown& s = shown_[i];
    s.box = {p.x, p.y, p.w, p.h};
    s.placeholder = !p.module;
    if (p.module) {
      drawScaled(picture_, p.module->frame(), p.x, p.y, p.w, p.h);
      s.frame = p.module->frame();
    } else {
      drawPlaceholder(picture_, p.x, p.y, p.w, p.h);
    }
  }
  valid_ = true;
}

void Canvas::redraw(const Window& window, const Rect& area) {
  const int width = picture_.width;
  for (int y = area.y; y < area.y + area.height; ++y) {
    const size_t at = static_cast<size_t>(y) * width + area.x;
    std::memcpy(&picture_.pixels[at], &window.background.pixels[at], sizeof(render::Rgba) * area.width);
  }
  for (const Placement& p : window.gauges) {
    const Rect box{p.x, p.y, p.w, p.h};
    if (intersection(Footprint(box, !p.module), area).empty()) continue;
    if (p.module) {
      drawScaled(picture_, p.module->frame(), p.x, p.y, p.w, p.h, area);
    } else {
      drawPlaceholder(picture_, p.x, p.y, p.w, p.h, area);
    }
  }
}

const render::Image& Canvas::compose(const Window& window, std::vector<Rect>& changed) {
  changed.clear();
  const Rect whole{0, 0, window.background.width, window.background.height};
  if (!valid_ || background_ != window.background.pixels.data() || backgroundWidth_ != whole.width ||
      backgroundHeight_ != whole.height || shown_.size() != window.gauges.size() ||
      window.background.pixels.size() != static_cast<size_t>(whole.width) * static_cast<size_t>(whole.height)) {
    drawAll(window);
    if (!whole.empty()) changed.push_back(whole);
    return picture_;
  }
  std::vector<Rect> damaged;
  const auto damage = [&](const Rect& r) {
    const Rect inside = intersection(r, whole);
    if (!inside.empty()) damaged.push_back(inside);
  };
  for (size_t i = 0; i < window.gauges.size(); ++i) {
    const Placement& p = window.gauges[i];
    Shown& s = shown_[i];
    const Rect box{p.x, p.y, p.w, p.h};
    const bool placeholder = !p.module;
    const render::Image* frame = placeholder ? nullptr : &p.module->frame();
    if (box != s.box || placeholder != s.placeholder ||
        (frame != nullptr && (frame->width != s.frame.width || frame->height != s.frame.height))) {
      damage(Footprint(s.box, s.placeholder));
      damage(Footprint(box, placeholder));
      s.box = box, s.placeholder = placeholder;
      if (frame != nullptr) s.frame = *frame; else s.frame = {};
      continue;
    }
    if (frame == nullptr) continue;
    const Rect part = ChangedPart(s.frame, *frame);
    if (part.empty()) continue;
    const Rect inBox = scaledPart(frame->width, frame->height, p.w, p.h, part);
    damage({p.x + inBox.x, p.y + inBox.y, inBox.width, inBox.height});
    s.frame.pixels = frame->pixels;
  }
  if (damaged.size() > kMaxDamaged) {
    Rect all;
    for (const Rect& r : damaged) all = bounds(all, r);
    damaged.assign(1, all);
  }
  Merge(damaged);
  for (const Rect& r : damaged) redraw(window, r);
  changed = std::move(damaged);
  return picture_;
}

}  // namespace panel
