// A window's picture kept from one draw to the next, so that a draw redoes only what changed.
//
// Each draw compares every gauge with what the picture shows of it: its box, whether it is a
// placeholder, its module, and what its module says changed in its frame since the last draw.
// Where a frame changed, only the box pixels drawn from the changed source pixels are damaged; a
// gauge moved, resized, failed, replaced or with a frame of a new size damages its old and its new
// box whole. Each damaged rectangle then gets the background back and every gauge that meets it
// drawn again in list order, clipped to it: the picture is the same, pixel for pixel, as drawing
// the whole window afresh.
#pragma once

#include <cstddef>
#include <vector>

#include "panel/picture.h"
#include "render/image.h"

namespace host {
class Module;
}

namespace panel {

struct Window;

// The parts of `now` that differ from `before`: one rectangle per group of changed pixels, tight
// around it, none when the two are equal. Only the pixels inside `within` are compared (the caller
// knows nothing differs outside them). Pictures of different sizes differ everywhere (now's whole
// area); past a few dozen groups (noise all over a picture) the result is their bounds.
std::vector<Rect> changedAreas(const render::Image& before, const render::Image& now, const std::vector<Rect>& within);
// The same over the whole picture.
std::vector<Rect> changedAreas(const render::Image& before, const render::Image& now);

class Canvas {
 public:
  // The window with its gauges' frames as they are now (GaugeDraw already run). `changed` gets
  // rectangles of the picture holding every pixel that differs from the previous compose, in
  // window pixels, none overlapping; the first compose, or one after the background or the number
  // of gauges changed, reports the whole window. The reference stays valid until the next compose or clear.
  const render::Image& compose(const Window& window, std::vector<Rect>& changed);
  // Forget the picture: the next compose draws everything.
  void clear();
  // Pixels held (the picture).
  size_t pixels() const;

 private:
  struct Shown {
    Rect box;
    bool placeholder = false;
    const host::Module* module = nullptr;  // the module whose frame it shows
    int frameWidth = 0, frameHeight = 0;
  };
  void drawAll(const Window& window);
  void redraw(const Window& window, const Rect& area);

  render::Image picture_;
  const render::Rgba* background_ = nullptr;  // the background the picture was drawn on
  int backgroundWidth_ = 0, backgroundHeight_ = 0;
  std::vector<Shown> shown_;  // one per gauge of the window, in list order
  bool valid_ = false;
};

}  // namespace panel
