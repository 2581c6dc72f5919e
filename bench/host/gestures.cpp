// Pointer gestures as the simulator delivers them: press, moves while the button is held, release.
#include <stdexcept>

#include "layout.h"
#include "module.h"

namespace host {

bool Module::press(int32_t x, int32_t y) {
  const MouseAreaView* area = areaAt(x, y);
  if (area == nullptr) return false;
  const MouseAreaView hit = *area;
  if (hit.mouseFlags & layout::mouse_area::kDragFlags) dragging_ = hit;
  callMouseHandler(hit.handler, x, y);
  return true;
}

void Module::move(int32_t x, int32_t y) {
  if (dragging_ && mouseRegistered_) callMouseHandler(dragging_->handler, x, y);
}

void Module::release(int32_t, int32_t) { dragging_.reset(); }

bool Module::gesture(int32_t x, const std::vector<int32_t>& ys) {
  if (ys.empty()) throw std::invalid_argument("a gesture needs at least one height");
  const bool hit = press(x, ys[0]);
  for (size_t i = 1; i < ys.size(); ++i) move(x, ys[i]);
  release(x, ys.back());
  return hit;
}

}  // namespace host
