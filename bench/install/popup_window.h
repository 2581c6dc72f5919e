// A pop-up window of our gauges' own, for a panel whose main window has no solid room for them
// (a see-through overlay for glass displays, or a window the aircraft's instruments fill): a new
// `[WindowNN]` after the panel's last window, drawn in a solid colour at the size that holds the
// gauges in rows at the sizes given, hidden until opened, and titled in [Window Titles] so that
// the simulator's window menu lists it. Every line it adds is recorded (install_record.h), so that
// uninstall can take the window back byte for byte as long as it is still as it was written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/placement.h"
#include "panel_cfg/document.h"
#include "install/install_record.h"

namespace install {

inline constexpr int kPopupRowWidth = 640;   // pixels: a row is wrapped before it passes this
inline constexpr render::Rgba kPopupColour{48, 52, 56, 255};  // solid: pure black is see-through
inline constexpr int kPopupPosition = 4;     // centred on the screen
inline constexpr const char* kPopupTitle = "Twin Panel Gauges";

// The pop-up's size and the boxes of `groups` laid in rows in it (kGap from its edges).
struct PopupLayout {
  int w = 0, h = 0;
  std::vector<std::vector<Box>> boxes;
};
PopupLayout LayPopup(const std::vector<Group>& groups);

// Adds the window to `doc` with the gauges `names` at `boxes` (one name a box, in order). Returns
// its number, title and ident (a number no window of the file uses), the gauge lines (for
// `lines`) and every other line it inserted (for `windowLines`).
struct AddedPopup {
  int number = 0;
  std::string title, ident;
  std::vector<InstallRecord::Line> gaugeLines, windowLines;
};
AddedPopup AddPopup(panel::Document& doc, const PopupLayout& layout, const std::vector<std::string>& names);

// Takes out of `doc` the lines of the pop-up window `window` that `recorded` lists, when they are
// all still there as written and the window holds nothing else (its gauge lines are taken out
// first). Returns "" when done, else why the window stays (and `doc` is unchanged).
std::string RemovePopup(panel::Document& doc, int window, const std::vector<InstallRecord::Line>& recorded);

// The windows an install record lists as pop-ups it made.
std::vector<int> PopupWindows(const InstallRecord& record);

}  // namespace install
