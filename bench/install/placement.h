// Where on a panel window our gauges go: the window a builder means, the parts of its background
// a gauge may cover, and boxes for groups of gauges that keep each group together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panel_cfg/cfg_keys.h"
#include "panel_cfg/config.h"
#include "render/image.h"

namespace install {

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  // Whether the two boxes come closer than `gap` pixels (touching at gap 0 is not covering).
  bool near(const Box& o, int gap) const {
    return x < o.x + o.w + gap && o.x < x + w + gap && y < o.y + o.h + gap && o.y < y + h + gap;
  }
};

// The window to install into: `asked` when given (it must exist), else the main panel as the file
// names it (ident=MAIN_PANEL, or its number 0), else the first visible window whose background
// bitmap `hasBitmap` finds. `why` says which rule chose it. Throws std::runtime_error when none.
struct WindowChoice {
  int number = 0;
  std::string why;
};
template <class HasBitmap>
WindowChoice ChooseWindow(const panel::Config& config, std::optional<int> asked, HasBitmap hasBitmap);

// A window background as ground to place gauges on: pixels that are pure black are the
// see-through colour (a windshield band, a hole in the panel) and hold no gauge.
class Ground {
 public:
  explicit Ground(const render::Image& background);
  int width() const { return width_; }
  int height() const { return height_; }
  // Whether the box lies inside the window over solid pixels only.
  bool solid(const Box& b) const;

 private:
  int width_, height_;
  std::vector<uint32_t> black_;  // summed counts of see-through pixels, (width+1) x (height+1)
};

// A gauge to place, in window pixels, and the groups it belongs to (the gauges one deliverable
// family lays side by side).
struct Item {
  std::string name;
  int w = 0, h = 0;
};
using Group = std::vector<Item>;

inline constexpr int kGap = 4;  // pixels between a placed gauge and any other

// Boxes for every group on solid ground, over none of `taken` nor each other (kGap apart): each
// group in a row, else a column, at the lowest spot that takes it, leftmost first. The boxes
// follow the groups' items in order; nullopt names no group: see `noRoom`.
struct Placed {
  std::vector<std::vector<Box>> boxes;
  std::optional<size_t> noRoom;  // the first group that found no spot
};
Placed PlaceGroups(const Ground& ground, std::vector<Box> taken, const std::vector<Group>& groups);

// Boxes in rows from (x, y): each group after the last, a new row below (at x again) when a group
// would pass `windowWidth` (0: one row).
std::vector<std::vector<Box>> PlaceAt(int x, int y, int windowWidth, const std::vector<Group>& groups);

// --- template

template <class HasBitmap>
WindowChoice ChooseWindow(const panel::Config& config, std::optional<int> asked, HasBitmap hasBitmap) {
  if (asked) {
    for (const panel::WindowConfig& w : config.windows)
      if (w.number == *asked) return {w.number, panel::WindowSection(w.number) + ", as --window asks"};
    throw std::runtime_error("the panel has no " + panel::WindowSection(*asked) + "; nothing was changed");
  }
  for (const panel::WindowConfig& w : config.windows) {
    std::string ident = w.ident;
    for (char& c : ident) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ident == "MAIN_PANEL" || ident == "0")
      return {w.number, panel::WindowSection(w.number) + (w.title.empty() ? "" : " " + w.title) + ": the main panel (ident=" + w.ident + ")"};
  }
  for (const panel::WindowConfig& w : config.windows)
    if (w.visible && !w.file.empty() && hasBitmap(w.file))
      return {w.number, panel::WindowSection(w.number) + (w.title.empty() ? "" : " " + w.title) +
                            ": no window says it is the main panel (ident=MAIN_PANEL); the first visible one with a background bitmap"};
  throw std::runtime_error(
      "no window of the panel is the main panel (ident=MAIN_PANEL) or visible with a background bitmap (a panel for the virtual "
      "cockpit only?); name one with --window N; nothing was changed");
}

}  // namespace install
