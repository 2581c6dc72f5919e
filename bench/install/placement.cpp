/*
 * Finds room for groups of gauges on a window background. Ground builds a summed table of black
 * pixels, so solid answers for any box in constant time. PlaceGroups tries each group as a row and
 * then as a column, scanning spots from the bottom up and left to right. It skips spots near taken
 * boxes or near groups placed before. PlaceAt lays groups in wrapping rows without looking at any
 * background, as LayPopup does for a new pop-up window.
 */
#include "install/placement.h"

#include <algorithm>

namespace install {

Ground::Ground(const render::Image& background)
    : width_(background.width), height_(background.height), black_(static_cast<size_t>(width_ + 1) * (height_ + 1), 0) {
  const size_t stride = static_cast<size_t>(width_) + 1;
  for (int y = 0; y < height_; ++y) {
    uint32_t row = 0;
    for (int x = 0; x < width_; ++x) {
      const render::Rgba& p = background.pixels[static_cast<size_t>(y) * width_ + x];
      row += p.r == 0 && p.g == 0 && p.b == 0;
      black_[(y + 1) * stride + x + 1] = black_[y * stride + x + 1] + row;
    }
  }
}

bool Ground::solid(const Box& b) const {
  // A box that is empty or reaches outside the window is never solid.
  if (b.x < 0 || b.y < 0 || b.w <= 0 || b.h <= 0 || b.x + b.w > width_ || b.y + b.h > height_) return false;
  const size_t stride = static_cast<size_t>(width_) + 1;
  const auto at = [&](int x, int y) { return black_[static_cast<size_t>(y) * stride + x]; };
  // By inclusion and exclusion of four corners this gives the black-pixel count inside the box;
  // zero means every pixel is solid.
  return at(b.x + b.w, b.y + b.h) - at(b.x, b.y + b.h) - at(b.x + b.w, b.y) + at(b.x, b.y) == 0;
}

namespace {

// The boxes of a group laid in a row (or a column) from (x, y), and the size of the whole.
std::vector<Box> Lay(const Group& g, int x, int y, bool row, Box& whole) {
  // Items are kGap apart along the axis, and whole is their bounding size. In a row, widths 30 and
  // 20 give boxes at x and x+34, with whole.w 54.
  std::vector<Box> boxes;
  whole = {x, y, 0, 0};
  int at = row ? x : y;
  for (const Item& item : g) {
    const Box b = row ? Box{at, y, item.w, item.h} : Box{x, at, item.w, item.h};
    at += (row ? item.w : item.h) + kGap;
    whole.w = std::max(whole.w, b.x + b.w - x);
    whole.h = std::max(whole.h, b.y + b.h - y);
    boxes.push_back(b);
  }
  return boxes;
}

}  // namespace

Placed PlaceGroups(const Ground& ground, std::vector<Box> taken, const std::vector<Group>& groups) {
  Placed placed;
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    std::optional<std::vector<Box>> found;
    for (const bool row : {true, false}) {
      Box whole;
      // Laid at the origin only to learn its size; an orientation too big for the window is
      // skipped.
      Lay(groups[gi], 0, 0, row, whole);
      if (whole.w > ground.width() || whole.h > ground.height()) continue;
      // A sixteenth of the shorter side, clamped to 1..8: a 100x40 group steps by 2.
      const int step = std::clamp(std::min(whole.w, whole.h) / 16, 1, 8);
      // Lowest first (the bottom row of spots is tried exactly at the window's foot).
      for (int y = ground.height() - whole.h; y >= 0 && !found; y = y == 0 ? -1 : std::max(0, y - step)) {
        for (int x = 0; x + whole.w <= ground.width() && !found; x += step) {
          const std::vector<Box> boxes = Lay(groups[gi], x, y, row, whole);
          const Box* covered = nullptr;
          for (const Box& t : taken)
            if (t.near(whole, kGap)) covered = &t;
          if (covered != nullptr) {
            // After the loop's += step, x lands just past the blocking box plus kGap. The max
            // never moves x back.
            x = std::max(x, covered->x + covered->w + kGap - step);  // past it at once
            continue;
          }
          // Only the item boxes must be solid; the gaps between them may be black.
          if (std::all_of(boxes.begin(), boxes.end(), [&](const Box& b) { return ground.solid(b); })) found = boxes;
        }
      }
      if (found) break;
    }
    if (!found) {
      // Stops at the first group with no room; the boxes already found are returned and later
      // groups are not tried.
      placed.noRoom = gi;
      return placed;
    }
    taken.insert(taken.end(), found->begin(), found->end());
    placed.boxes.push_back(std::move(*found));
  }
  return placed;
}

std::vector<std::vector<Box>> PlaceAt(int x, int y, int windowWidth, const std::vector<Group>& groups) {
  std::vector<std::vector<Box>> out;
  int cx = x, cy = y, rowHeight = 0;
  for (const Group& g : groups) {
    Box whole;
    Lay(g, cx, cy, true, whole);
    // Wraps only when the group is not first in its row, so a group wider than the window still
    // starts at x.
    if (windowWidth > 0 && cx != x && cx + whole.w > windowWidth) {
      cx = x, cy += rowHeight + kGap, rowHeight = 0;
    }
    out.push_back(Lay(g, cx, cy, true, whole));
    cx += whole.w + kGap;
    rowHeight = std::max(rowHeight, whole.h);
  }
  return out;
}

}  // namespace install
