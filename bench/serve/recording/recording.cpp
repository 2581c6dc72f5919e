#include "serve/recording/recording.h"

#include <charconv>
#include <filesystem>
#include <set>

#include "layout.h"
#include "guest/machine.h"
#include "host/module.h"
#include "panel/panel.h"

namespace serve {
namespace {

using text::HexNumber;

}  // namespace

std::string ScenarioNumber(double value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return "0";
  return std::string(text, end);  // "inf", "-inf" and "nan" read back as they are
}

void Recorder::panelReplaced() {
  // The new panel's modules are new instances, loaded afresh: each gets its own `gauge` line.
  loaded_.clear();
  current_ = nullptr;
  pressed_ = false;
}

void Recorder::step(std::string line) {
  if (full_) return;
  setsFrom_ = steps_.size() + 1;  // a step other than a set ends a run of sets
  if (steps_.size() >= kMaxRecordedSteps) {
    full_ = true;
    steps_.push_back("# The recording stopped here: a session of more than " + std::to_string(kMaxRecordedSteps) + " steps.");
    return;
  }
  steps_.push_back(std::move(line));
}

void Recorder::set(const std::vector<std::pair<uint32_t, double>>& values) {
  for (const auto& [id, value] : values) {
    if (full_) return;
    // In a run of sets with nothing between them only each variable's last value counts, so a
    // run holds each variable once.
    const std::string prefix = "set " + HexNumber(id) + " ";
    const size_t runFrom = std::min(setsFrom_, steps_.size());
    for (size_t i = runFrom; i < steps_.size(); ++i)
      if (steps_[i].rfind(prefix, 0) == 0) {
        steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    const size_t keep = std::min(setsFrom_, steps_.size());
    step(prefix + ScenarioNumber(value));
    setsFrom_ = keep;
  }
}

std::string Recorder::nameOf(panel::Panel& panel, const host::Module& module) {
  // Forget modules the panel no longer has (a gauge removed on the page).
  std::set<const host::Module*> live;
  for (const panel::Window& w : panel.windows())
    for (const panel::Placement& p : w.gauges)
      if (p.module) live.insert(p.module.get());
  for (auto it = loaded_.begin(); it != loaded_.end();) it = live.count(it->first) ? std::next(it) : loaded_.erase(it);

  if (auto it = loaded_.find(&module); it != loaded_.end()) return it->second;
  // The module by its path under the gauges folder, as `gauge` lines find it with --gauges.
  std::error_code ec;
  std::string file = std::filesystem::relative(module.path(), gaugesDir_, ec).generic_string();
  if (ec || file.empty() || file.rfind("..", 0) == 0) file = module.path();
  step("gauge " + file + "   # " + module.gaugeName());
  loaded_[&module] = module.deliverable();
  current_ = &module;
  return module.deliverable();
}

void Recorder::beforePointer(panel::Panel& panel) {
  eventsBefore_ = panel.simulator().events().size();
  if (!pressed_) variablesBefore_ = panel.simulator().variables();  // a press may follow
}

void Recorder::pointer(panel::Panel& panel, int windowIndex, Gesture gesture, int x, int y, bool hit) {
  const auto& events = panel.simulator().events();
  auto collect = [&] {
    for (size_t i = std::min(eventsBefore_, events.size()); i < events.size(); ++i) pending_.events.push_back(events[i]);
  };
  switch (gesture) {
    case Gesture::Press: {
      if (pressed_) finish(panel);  // a press without its release (the panel released it)
      if (!hit) return;
      const int index = panel.pressedGauge();
      if (index < 0) return;
      const panel::Placement& placement = panel.windows()[static_cast<size_t>(windowIndex)].gauges[static_cast<size_t>(index)];
      int gx = 0, gy = 0;
      panel::Panel::toGauge(placement, x, y, gx, gy);
      pending_ = Pending{};
      pending_.module = placement.module.get();
      pending_.x = gx;
      pending_.ys.push_back(gy);
      // The variables before the press: the gauge's KeyEvents change some of them at once.
      pending_.variablesBefore = variablesBefore_;
      // Moves reach only a drag area's handler; a press on any other area is a click.
      const host::MouseAreaView* area = placement.module->areaAt(gx, gy);
      pending_.drags = area != nullptr && (area->mouseFlags & layout::mouse_area::kDragFlags) != 0;
      collect();
      pressed_ = true;
      pendingWindow_ = windowIndex;
      pendingGauge_ = index;
      break;
    }
    case Gesture::Move: {
      if (!pressed_) return;
      const panel::Window& w = panel.windows()[static_cast<size_t>(pendingWindow_)];
      if (windowIndex != pendingWindow_ || static_cast<size_t>(pendingGauge_) >= w.gauges.size()) return;
      const panel::Placement& placement = w.gauges[static_cast<size_t>(pendingGauge_)];
      if (placement.module.get() != pending_.module || !pending_.drags) return;
      int gx = 0, gy = 0;
      panel::Panel::toGauge(placement, x, y, gx, gy);
      // A drag line holds at most kMaxGestureHeights heights; the moves beyond them are not
      // written (and their events then make the expectations after them fail).
      if (pending_.ys.size() < kMaxGestureHeights) pending_.ys.push_back(gy);
      collect();
      break;
    }
    case Gesture::Release:
      if (!pressed_) return;
      collect();
      finish(panel);
      break;
  }
}

void Recorder::finish(panel::Panel& panel) {
  pressed_ = false;
  if (pending_.module == nullptr) return;
  // Is the pressed module still on the panel? A gesture whose gauge went away is not written.
  bool live = false;
  for (const panel::Window& w : panel.windows())
    for (const panel::Placement& p : w.gauges) live |= p.module.get() == pending_.module;
  if (!live) return;
  const host::Module& module = *pending_.module;
  const bool known = loaded_.count(&module) != 0;
  const std::string name = nameOf(panel, module);
  if (known && current_ != &module) step("use " + name);
  current_ = &module;
  step("update");
  std::string gesture = pending_.ys.size() == 1 ? "click " : "drag ";
  gesture += std::to_string(pending_.x);
  for (int32_t y : pending_.ys) gesture += " " + std::to_string(y);
  step(gesture);
  if (pending_.events.empty()) step("expect nothing");
  for (const host::Event& e : pending_.events) {
    if (e.kind == host::Event::Kind::Key)
      step("expect key " + HexNumber(e.id) + " " + std::to_string(e.value));
    else
      step("expect sound " + std::to_string(e.id));
  }
  step("update");
  const auto& now = panel.simulator().variables();
  for (const auto& [id, value] : now) {
    const auto before = pending_.variablesBefore.find(id);
    if (before == pending_.variablesBefore.end() || !(before->second == value))
      step("expect variable " + HexNumber(id) + " " + ScenarioNumber(value));
  }
  pending_ = Pending{};
}

std::string Recorder::scenario(const std::string& path) const {
  std::string text = "# A session on the page, as a scenario: the gauges as first pressed, every variable set, every\n"
                     "# press and drag, and what followed each. Edit it down to what matters.\n"
                     "# Run: gaugebench run " + path + " --gauges " + gaugesDir_ + "\n";
  for (const std::string& line : steps_) text += line + "\n";
  return text;
}

}  // namespace serve
