#include "panel/panel.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "panel/picture.h"
#include "text/text.h"

namespace panel {
namespace {

using text::Quoted;

// Pixels of window pictures (and the gauge frames they show) kept between draws.
constexpr size_t kMaxKeptPixels = size_t{16} << 20;

// floor(a * b / c) for c > 0, limited to the int range.
int FloorScale(int64_t a, int b, int c) {
  const int64_t n = a * b;
  int64_t q = n / c;
  if ((n % c != 0) && (n < 0)) --q;
  return static_cast<int>(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

}  // namespace

// The panel closes as the simulator closes one: GaugeKill for every gauge still running.
Panel::~Panel() {
  for (Window& w : windows_)
    for (Placement& p : w.gauges) {
      if (!p.module) continue;
      try {
        p.module->kill();
      } catch (const std::exception&) {
        // A gauge that faults on its way out has nothing left to show or tell.
      }
      // The panel's machines go with it: the modules need not take themselves out one by one.
      p.module->machine().retire();
    }
}

Window& Panel::window(int windowIndex) {
  if (windowIndex < 0 || static_cast<size_t>(windowIndex) >= windows_.size())
    throw std::out_of_range("panel has no window " + std::to_string(windowIndex) + " (it has " + std::to_string(windows_.size()) + ")");
  return windows_[static_cast<size_t>(windowIndex)];
}

void Panel::fail(Placement& p, const std::string& what) {
  p.error = what;
  p.module.reset();
  warnings_.push_back({cfgPath_, p.line, Quoted(p.name) + ": " + what});
  if (pressed_ && &windows_[static_cast<size_t>(pressedWindow_)].gauges[static_cast<size_t>(pressedGauge_)] == &p) pressed_ = false;
}

void Panel::update() {
  for (Window& w : windows_)
    for (Placement& p : w.gauges) {
      if (!p.module) continue;
      try {
        p.module->update();
      } catch (const std::exception& e) {
        fail(p, std::string("while updating: ") + e.what());
      }
    }
}

render::Image Panel::draw(int windowIndex) {
  std::vector<Rect> changed;
  return draw(windowIndex, changed);
}

const render::Image& Panel::draw(int windowIndex, std::vector<Rect>& changed) {
  Window& w = window(windowIndex);
  for (Placement& p : w.gauges) {
    if (!p.module) continue;
    try {
      p.module->draw();
    } catch (const std::exception& e) {
      fail(p, std::string("while drawing: ") + e.what());
    }
  }
  if (canvases_.size() < windows_.size()) canvases_.resize(windows_.size());
  // Kept pictures stay within a bound: past it, those of the other windows are dropped (they are
  // drawn whole again when next asked for).
  Canvas& canvas = canvases_[static_cast<size_t>(windowIndex)];
  size_t kept = static_cast<size_t>(w.background.width) * static_cast<size_t>(w.background.height);
  for (const Canvas& c : canvases_) kept += c.pixels();
  if (kept > kMaxKeptPixels)
    for (Canvas& c : canvases_)
      if (&c != &canvas) c.clear();
  return canvas.compose(w, changed);
}

void Panel::toGauge(const Placement& p, int x, int y, int& gx, int& gy) {
  gx = FloorScale(int64_t{x} - p.x, p.module->frame().width, p.w);
  gy = FloorScale(int64_t{y} - p.y, p.module->frame().height, p.h);
}

bool Panel::press(int windowIndex, int x, int y) {
  Window& w = window(windowIndex);
  if (pressed_) release(pressedWindow_, x, y);
  for (int i = static_cast<int>(w.gauges.size()) - 1; i >= 0; --i) {
    Placement& p = w.gauges[static_cast<size_t>(i)];
    if (!p.module) continue;
    int gx, gy;
    toGauge(p, x, y, gx, gy);
    if (p.module->areaAt(gx, gy) == nullptr) continue;
    pressed_ = true;
    pressedWindow_ = windowIndex, pressedGauge_ = i;
    try {
      p.module->press(gx, gy);
    } catch (const std::exception& e) {
      fail(p, std::string("while handling a press: ") + e.what());
    }
    return true;
  }
  return false;
}

void Panel::move(int windowIndex, int x, int y) {
  if (!pressed_ || windowIndex != pressedWindow_) return;
  Placement& p = window(windowIndex).gauges[static_cast<size_t>(pressedGauge_)];
  int gx, gy;
  toGauge(p, x, y, gx, gy);
  try {
    p.module->move(gx, gy);
  } catch (const std::exception& e) {
    fail(p, std::string("while handling a drag: ") + e.what());
  }
}

void Panel::release(int windowIndex, int x, int y) {
  if (!pressed_ || windowIndex != pressedWindow_) return;
  pressed_ = false;
  Placement& p = window(windowIndex).gauges[static_cast<size_t>(pressedGauge_)];
  int gx, gy;
  toGauge(p, x, y, gx, gy);
  p.module->release(gx, gy);
}

}  // namespace panel
