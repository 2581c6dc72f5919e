// What clients call on a Session beyond its life and its ticking (session.cpp): waiting for
// news, the costs, pointer gestures, variable sets, the recording and the panel's JSON; each
// either a look at the published state or a task on the panel thread.
#include <stdexcept>
#include <string>

#include "panel/panel.h"
#include "serve/recording/recording.h"
#include "serve/session/live_json.h"
#include "serve/session/session.h"

namespace serve {

// Counts itself in waitingPolls_ for the whole wait, so waiting() can report how many clients are
// blocked here. The wait ends early once the published version differs from the caller's `version`
// or the state has stopped. Otherwise it ends after `wait`, and the snapshot is then of an
// unchanged version.
Snapshot Session::poll(uint64_t version, uint64_t eventsFrom, std::chrono::milliseconds wait) {
  touch();
  std::unique_lock lock(stateMutex_);
  ++waitingPolls_;
  stateChanged_.wait_for(lock, wait, [&] { return version_ != version || stateStopped_; });
  --waitingPolls_;
  Snapshot s;
  s.version = version_;
  for (const WindowFrames& f : frames_) s.frames.push_back(f.number);
  // Only events numbered at or above `eventsFrom` are copied, so a client passing its last
  // nextEvent gets just the news.
  for (const LoggedEvent& e : log_)
    if (e.number >= eventsFrom) s.events.push_back(e);
  s.nextEvent = nextEvent_;
  // With an empty log, firstEvent equals nextEvent, so a client comparing its `eventsFrom` against
  // firstEvent sees nothing older is kept.
  s.firstEvent = log_.empty() ? nextEvent_ : log_.front().number;
  s.variables = variables_;
  s.warnings = warnings_;
  s.error = error_;
  s.layout = layout_;
  s.stats = stats_;
  lock.unlock();
  // The rate is read after the state lock is released.
  s.rate = ticksPerSecond();
  return s;
}

Session::Waiting Session::waiting() const {
  Waiting w;
  {
    std::lock_guard lock(stateMutex_);
    w.polls = waitingPolls_;
  }
  // tasksMutex_ is taken by const_cast because this method is const. The two counts come from
  // separate locks, so they need not describe the same instant.
  std::lock_guard lock(const_cast<std::mutex&>(tasksMutex_));
  w.tasks = tasks_.size();
  return w;
}

Stats Session::stats() const {
  std::lock_guard lock(stateMutex_);
  return stats_;
}

bool Session::pointer(int windowIndex, Gesture gesture, int x, int y) {
  return withPanel(
      [&](panel::Panel& p) {
        // The index is checked on the panel thread before the recorder sees anything, so a bad
        // window throws out_of_range and nothing is recorded.
        if (windowIndex < 0 || static_cast<size_t>(windowIndex) >= p.windows().size())
          throw std::out_of_range("no window " + std::to_string(windowIndex));
        recorder_->beforePointer(p);
        bool hit = false;
        // Only a press reports a hit; move and release leave `hit` false for the recorder and the
        // caller.
        switch (gesture) {
          case Gesture::Press:
            hit = p.press(windowIndex, x, y);
            break;
          case Gesture::Move:
            p.move(windowIndex, x, y);
            break;
          case Gesture::Release:
            p.release(windowIndex, x, y);
            break;
        }
        recorder_->pointer(p, windowIndex, static_cast<Recorder::Gesture>(gesture), x, y, hit);
        return hit;
      },
      true);
}

// One variable goes through the same path as a set, so it is recorded and redrawn alike.
void Session::setVariable(uint32_t id, double value) { setVariables({{id, value}}); }

void Session::setVariables(const std::vector<std::pair<uint32_t, double>>& values) {
  withPanel(
      [&](panel::Panel& p) {
        // The whole set is handed to the recorder before any value is applied.
        recorder_->set(values);
        for (const auto& [id, value] : values) p.simulator().setVariable(id, value);
      },
      Redraw::AtNextTick);
}

std::string Session::recording(const std::string& path) {
  return withPanel([&](panel::Panel&) { return recorder_->scenario(path); });
}

// The cast in pointer() depends on these enumerators having equal values.
static_assert(static_cast<int>(Session::Gesture::Move) == static_cast<int>(Recorder::Gesture::Move) &&
              static_cast<int>(Session::Gesture::Release) == static_cast<int>(Recorder::Gesture::Release));

std::string Session::panelJson() {
  return withPanel([](panel::Panel& p) { return PanelJson(p); });
}

}  // namespace serve
