// A gauge's frame: the pictures HostDrawElements puts on it, drawn again only where they moved,
// and what changed in it since the panel last looked.
#include <algorithm>

#include "module.h"
#include "render/pixel_changes.h"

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
  render::MergeOverlapping(areas);
  const auto row = [&](const render::Rect& r, int y) { return frame_.pixels.begin() + static_cast<std::ptrdiff_t>(y) * width + r.x; };
  // The frame as it is, to tell afterwards which pixels changed.
  render::Image before;
  if (!damage_.whole) before = frame_;
  // Each area cleared, then drawn again.
  for (const render::Rect& r : areas) {
    for (int y = r.y; y < r.y + r.height; ++y) std::fill(row(r, y), row(r, y) + r.width, render::kSeeThrough);
    drawIn(r);
  }
  drawn_ = std::move(draws);
  framed_ = true;
  if (damage_.whole) return;

  // Each area shrunk to the pixels in it that changed.
  for (const render::Rect& r : areas)
    if (const render::Rect changed = render::ChangedBounds(before, frame_, r); !changed.empty())
      damage_.parts.push_back(changed);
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
