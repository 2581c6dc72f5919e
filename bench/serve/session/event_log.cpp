// The session's numbered log of the KeyEvents and sounds the gauges produce.
#include <optional>
#include <vector>

#include "serve/session/session.h"

namespace serve {

void Session::drainEvents(panel::Panel& panel) {
  host::Simulator& simulator = panel.simulator();
  // Nothing new: no lock taken, no version bump, no readers woken.
  if (simulator.events().empty()) return;
  std::vector<host::Event> taken = simulator.events();
  simulator.clearEvents();
  {
    std::lock_guard lock(stateMutex_);
    for (host::Event& e : taken) {
      logBytes_ += e.samples.size();
      log_.push_back({nextEvent_++, std::move(e)});
    }
    // Trims oldest first to at most logLimit entries; the byte limit always keeps one entry, even
    // one whose sound alone is over logBytesLimit.
    while (log_.size() > settings_.logLimit || (logBytes_ > settings_.logBytesLimit && log_.size() > 1)) {
      logBytes_ -= log_.front().event.samples.size();
      log_.pop_front();
    }
    ++version_;
  }
  stateChanged_.notify_all();
}

std::optional<host::Event> Session::event(uint64_t number) {
  std::lock_guard lock(stateMutex_);
  // Log numbers are contiguous from the front, so front number 40 and number 42 give index 2.
  if (log_.empty() || number < log_.front().number || number >= nextEvent_) return std::nullopt;
  return log_[number - log_.front().number].event;
}

// nextEvent_ is kept, so numbers are never reused after a clear.
void Session::clearLog() {
  {
    std::lock_guard lock(stateMutex_);
    log_.clear();
    logBytes_ = 0;
    ++version_;
  }
  stateChanged_.notify_all();
}

}  // namespace serve
