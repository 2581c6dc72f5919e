/*
 * Keeps a window's composed picture between draws and repaints only damaged rectangles, and
 * compares two pictures tile by tile to find where they differ. compose checks the cached state
 * (background pointer and size, number of gauges) and falls back to drawAll when it no longer
 * matches. Otherwise it turns each gauge's box changes and its module's frame damage into window
 * rectangles, caps and merges them, and redraw repaints each from the background plus every gauge
 * meeting it. shown_ mirrors the window's gauge list by index and is refreshed as damage is
 * recorded.
 */
#include "panel/canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "panel/panel.h"
#include "render/pixel_changes.h"

namespace panel {
namespace {

// Past this many damaged rectangles, their bounds are redrawn.
constexpr size_t kMaxDamaged = 64;

// Pictures are compared in tiles of this many pixels square; changed tiles that touch (also
// corner to corner) make one group.
constexpr int kTile = 16;
// Past this many groups, their bounds.
constexpr size_t kMaxAreas = 64;

// What a placement can change on the window: its box, or for a placeholder the box and the two
// pixels around it that its lines may reach.
Rect Footprint(const Rect& box, bool placeholder) {
  // Coordinates are widened and clamped to the int range so a box near the limits cannot overflow;
  // x=5, w=10 gives x=3, w=14.
  if (!placeholder || box.empty()) return box;
  const auto to = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {to(int64_t{box.x} - 2), to(int64_t{box.y} - 2), to(int64_t{box.width} + 4), to(int64_t{box.height} + 4)};
}

}  // namespace

std::vector<Rect> changedAreas(const render::Image& before, const render::Image& now) {
  return changedAreas(before, now, {{0, 0, now.width, now.height}});
}

std::vector<Rect> changedAreas(const render::Image& a, const render::Image& b, const std::vector<Rect>& within) {
  if (b.width <= 0 || b.height <= 0) return {};
  if (a.width != b.width || a.height != b.height) return {{0, 0, b.width, b.height}};
  // Tiles are 16 pixels, so a picture 100 pixels wide has (100+15)/16 = 7 columns, the last one 4
  // pixels wide.
  const int columns = (b.width + kTile - 1) / kTile, rows = (b.height + kTile - 1) / kTile;
  // 0 unchanged, 1 changed, 2 changed and already part of a group.
  std::vector<uint8_t> tiles(static_cast<size_t>(columns) * rows, 0);
  bool any = false;
  for (const Rect& area : within) {
    const Rect r = intersection(area, {0, 0, b.width, b.height});
    if (r.empty()) continue;
    for (int y = r.y; y < r.y + r.height; ++y) {
      // A row equal across the whole span is skipped at once; otherwise each tile the span crosses
      // is compared on its own slice, and tiles already marked are not compared again.
      if (render::SameSpan(a, b, y, r.x, r.width)) continue;
      uint8_t* tileRow = &tiles[static_cast<size_t>(y / kTile) * columns];
      for (int tx = r.x / kTile; tx <= (r.x + r.width - 1) / kTile; ++tx) {
        if (tileRow[tx]) continue;
        const int x0 = std::max(tx * kTile, r.x), x1 = std::min((tx + 1) * kTile, r.x + r.width);
        if (!render::SameSpan(a, b, y, x0, x1 - x0)) tileRow[tx] = 1, any = true;
      }
    }
  }
  if (!any) return {};

  // Each group of touching changed tiles, as the rectangle of tiles around it.
  std::vector<Rect> areas;
  std::vector<std::pair<int, int>> stack;
  // Flood fill over eight neighbours; a tile is marked 2 when pushed, so it joins only one group.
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
      // The tile rectangle is cut back at the right and bottom edges, where the last tiles may be
      // partial.
      areas.push_back({px, py, std::min((x1 + 1) * kTile, b.width) - px, std::min((y1 + 1) * kTile, b.height) - py});
    }
  if (areas.size() > kMaxAreas) areas = {bounds(areas)};
  // Narrows each tile rectangle to the pixels that actually changed inside it.
  for (Rect& r : areas) r = render::ChangedBounds(a, b, r);  // each tile group holds a change
  return areas;
}

void Canvas::clear() {
  picture_ = {};
  shown_.clear();
  background_ = nullptr;
  valid_ = false;
}

size_t Canvas::pixels() const {
  return picture_.pixels.size();
}

void Canvas::drawAll(const Window& window) {
  picture_ = window.background;
  // The pointer and size are kept so compose can tell when the window has been given another
  // background.
  background_ = window.background.pixels.data();
  backgroundWidth_ = window.background.width, backgroundHeight_ = window.background.height;
  shown_.assign(window.gauges.size(), Shown{});
  for (size_t i = 0; i < window.gauges.size(); ++i) {
    const Placement& p = window.gauges[i];
    Shown& s = shown_[i];
    s.box = {p.x, p.y, p.w, p.h};
    s.placeholder = !p.module;
    s.module = p.module.get();
    if (p.module) {
      drawScaled(picture_, p.module->frame(), p.x, p.y, p.w, p.h);
      s.frameWidth = p.module->frame().width, s.frameHeight = p.module->frame().height;
      // Clears the module's pending damage, since this full draw already shows its current frame.
      p.module->takeDamage();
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
    // Copies whole rows of background; `area` must lie inside the picture, which compose ensures
    // by clipping every damaged rectangle to the window.
    std::memcpy(&picture_.pixels[at], &window.background.pixels[at], sizeof(render::Rgba) * area.width);
  }
  for (const Placement& p : window.gauges) {
    const Rect box{p.x, p.y, p.w, p.h};
    // A placeholder can paint two pixels outside its box, so its widened footprint decides whether
    // it meets the area.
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
  // Any of these means the cached picture cannot be patched; the pixel count check also guards the
  // row copies that redraw makes.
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
    // Such a gauge's old pixels must go and its new ones appear, so both footprints are damaged
    // whole and its pending frame damage is dropped.
    if (box != s.box || placeholder != s.placeholder || p.module.get() != s.module ||
        (frame != nullptr && (frame->width != s.frameWidth || frame->height != s.frameHeight))) {
      damage(Footprint(s.box, s.placeholder));
      damage(Footprint(box, placeholder));
      s.box = box, s.placeholder = placeholder, s.module = p.module.get();
      s.frameWidth = frame != nullptr ? frame->width : 0, s.frameHeight = frame != nullptr ? frame->height : 0;
      if (p.module) p.module->takeDamage();
      continue;
    }
    if (frame == nullptr) continue;
    const host::Module::FrameDamage changed = p.module->takeDamage();
    if (changed.whole) {
      damage(box);
      continue;
    }
    for (const Rect& part : changed.parts) {
      // Maps a damaged part of the source frame to box pixels, since the frame is drawn scaled to
      // the box's w x h.
      const Rect inBox = scaledPart(frame->width, frame->height, p.w, p.h, part);
      damage({p.x + inBox.x, p.y + inBox.y, inBox.width, inBox.height});
    }
  }
  // Past 64 rectangles, one bounding rectangle is redrawn instead of many.
  if (damaged.size() > kMaxDamaged) damaged.assign(1, bounds(damaged));
  render::MergeOverlapping(damaged);
  for (const Rect& r : damaged) redraw(window, r);
  changed = std::move(damaged);
  return picture_;
}

}  // namespace panel
