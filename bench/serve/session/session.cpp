// A Session's life and its panel thread: loading the panel, handing it tasks, the loop that ticks
// at the chosen rate (slower when quiet or still), and what each tick publishes to readers.
#include "serve/session/session.h"

#include <algorithm>
#include <stdexcept>

#include "serve/session/changed_rects.h"
#include "panel_cfg/document.h"
#include "panel/panel.h"
#include "serve/session/session_clock.h"

namespace serve {
namespace {

// Keeps the times of the last second, and says how many there are.
size_t CountRecent(std::deque<Clock::time_point>& times, Clock::time_point now) {
  while (!times.empty() && now - times.front() > std::chrono::seconds(1)) times.pop_front();
  return times.size();
}

}  // namespace

Session::Session(const std::string& cfgPath, const std::string& gaugesDir, SessionSettings settings)
    : settings_(settings), recorder_(std::make_unique<Recorder>(gaugesDir)), lastClient_(Clock::now()) {
  settings_.ticksPerSecond = std::clamp(settings_.ticksPerSecond, 1, kFastestTicksPerSecond);
  ticksPerSecond_ = settings_.ticksPerSecond;
  settings_.load.hiddenBackgrounds = true;  // the page lays out every window
  auto loaded = std::make_shared<std::promise<void>>();
  std::future<void> ready = loaded->get_future();
  thread_ = std::thread([this, cfgPath, gaugesDir, loaded] {
    try {
      panel_ = panel::Panel::Load(panel::Document::Read(cfgPath), cfgPath, gaugesDir, settings_.load);
      {
        std::lock_guard lock(stateMutex_);
        frames_.resize(panel_->windows().size());
      }
      tick(*panel_);
    } catch (...) {
      loaded->set_exception(std::current_exception());
      return;
    }
    loaded->set_value();
    run();
    {
      std::lock_guard lock(tasksMutex_);
      tasks_.clear();  // whoever waits on these learns of it through a broken promise
    }
    nextPanel_.reset();
    panel_.reset();
  });
  try {
    ready.get();
  } catch (...) {
    thread_.join();
    throw;
  }
}

Session::~Session() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void Session::stop() {
  {
    std::lock_guard lock(tasksMutex_);
    stopping_ = true;
  }
  tasksChanged_.notify_all();
  {
    std::lock_guard lock(stateMutex_);
    stateStopped_ = true;
  }
  stateChanged_.notify_all();
}

bool Session::stopped() const {
  std::lock_guard lock(stateMutex_);
  return stateStopped_;
}

void Session::touch() {
  bool away;
  {
    std::lock_guard lock(tasksMutex_);
    const auto now = Clock::now();
    away = now - lastClient_ >= settings_.activeFor;
    lastClient_ = now;
  }
  if (away) tasksChanged_.notify_one();  // the panel thread sleeps while nobody looks
}

void Session::post(std::function<void(panel::Panel&)> task, std::function<void()> done, Redraw redraw) {
  {
    std::lock_guard lock(tasksMutex_);
    if (stopping_) throw std::runtime_error("the panel has stopped");
    tasks_.push_back({std::move(task), std::move(done), redraw});
    lastClient_ = Clock::now();
  }
  tasksChanged_.notify_one();
}

void Session::setTicksPerSecond(int perSecond) {
  {
    std::lock_guard lock(tasksMutex_);
    ticksPerSecond_ = std::clamp(perSecond, 1, kFastestTicksPerSecond);
    lastClient_ = Clock::now();
  }
  tasksChanged_.notify_one();
}

int Session::ticksPerSecond() const {
  std::lock_guard lock(const_cast<std::mutex&>(tasksMutex_));
  return ticksPerSecond_;
}

void Session::replacePanel(std::unique_ptr<panel::Panel> next) {
  nextPanel_ = std::move(next);
  recorder_->panelReplaced();
  layoutPending_ = true;
}

void Session::layoutChanged() { layoutPending_ = true; }

void Session::run() {
  const auto periodOf = [](int perSecond) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / perSecond;
  };
  auto lastTick = Clock::now();
  auto lastNews = lastTick;  // the last tick or task that changed anything
  std::vector<std::function<void()>> afterTick;  // dones of tasks waiting for the next tick
  for (;;) {
    std::deque<Task> batch;
    bool active;
    Clock::duration period;
    {
      std::unique_lock lock(tasksMutex_);
      const auto periodNow = [&] {
        const auto still = Clock::now() - lastNews;
        const Clock::duration full = periodOf(ticksPerSecond_);
        if (!afterTick.empty() || still < settings_.quietAfter) return full;
        return std::max<Clock::duration>(full, still < settings_.stillAfter ? settings_.quietPeriod : settings_.stillPeriod);
      };
      const int seen = ticksPerSecond_;
      // A task or a new rate ends the wait early; the loop below works out what is due.
      const bool wasActive = Clock::now() - lastClient_ < settings_.activeFor;
      const auto wake = [&] {
        return stopping_ || !tasks_.empty() || ticksPerSecond_ != seen ||
               (!wasActive && Clock::now() - lastClient_ < settings_.activeFor);
      };
      // With nobody looking and nothing waiting for a tick, no tick is due until a client
      // comes back (touch wakes this thread then).
      if (wasActive || !afterTick.empty()) {
        tasksChanged_.wait_until(lock, lastTick + periodNow(), wake);
      } else {
        tasksChanged_.wait(lock, wake);
      }
      if (stopping_) {
        // Whoever waits on a task the thread will not run, or on a redraw it will not make,
        // hears so now instead of waiting for ever.
        batch.swap(tasks_);
        lock.unlock();
        for (Task& task : batch) task.done();
        for (auto& done : afterTick) done();
        return;
      }
      batch.swap(tasks_);
      active = Clock::now() - lastClient_ < settings_.activeFor;
      if (!batch.empty()) lastNews = Clock::now();
      period = periodNow();
    }
    bool now = false;
    for (Task& task : batch) {
      task.run(*panel_);  // reports its own failure to whoever posted it
      now = now || task.redraw == Redraw::AtOnce;
      if (nextPanel_) {
        drainEvents(*panel_);
        panel_ = std::move(nextPanel_);
      }
    }
    panel::Panel& panel = *panel_;
    if (!batch.empty()) drainEvents(panel);
    // A new panel or moved gauges are drawn at once; the tasks behind them return once readers
    // can see the new layout with the frames that show it.
    now = now || layoutPending_;
    for (Task& task : batch) {
      if (task.redraw == Redraw::None && !layoutPending_) {
        task.done();
      } else {
        afterTick.push_back(std::move(task.done));
      }
    }
    {
      std::lock_guard lock(stateMutex_);
      ++stats_.rounds;
    }
    const auto start = Clock::now();
    const bool due = start >= lastTick + period;
    if (now || (due && (active || !afterTick.empty()))) {
      // Keep the cadence of due ticks; start it over after a pause or a redraw between them.
      lastTick = due && start - (lastTick + period) < period ? lastTick + period : start;
      if (tick(panel) || now) lastNews = Clock::now();
      for (auto& done : afterTick) done();
      afterTick.clear();
    }
  }
}

bool Session::tick(panel::Panel& panel) {
  const auto start = Clock::now();
  std::string error;
  try {
    panel.update();
  } catch (const std::exception& e) {
    error = std::string("update: ") + e.what();
  }
  const auto updated = Clock::now();

  auto& windows = panel.windows();
  if (pictures_.size() != windows.size()) pictures_.resize(windows.size());
  if (compareWhole_.size() != windows.size()) compareWhole_.resize(windows.size(), false);
  std::vector<std::pair<size_t, std::vector<Rect>>> changed;
  // Hidden windows too: the page lays them out like the others.
  for (size_t i = 0; i < windows.size(); ++i) {
    try {
      // The panel's draws are all made here, so what the panel redrew since its last draw of the
      // window is where its picture may differ from the one readers have.
      std::vector<Rect> redrawn;
      const render::Image& picture = panel.draw(static_cast<int>(i), redrawn);
      std::vector<Rect> rects;
      if (!pictures_[i]) {
        rects.push_back({0, 0, picture.width, picture.height});
      } else if (compareWhole_[i]) {
        rects = ChangedRects(*pictures_[i], picture);
      } else {
        rects = ChangedRects(*pictures_[i], picture, redrawn);
      }
      compareWhole_[i] = false;
      if (!rects.empty()) {
        pictures_[i] = std::make_shared<const render::Image>(picture);
        changed.emplace_back(i, std::move(rects));
      }
    } catch (const std::exception& e) {
      compareWhole_[i] = true;  // the panel's kept picture may be neither the old nor a new one
      error = "draw window " + std::to_string(i) + ": " + e.what();
    }
  }
  const auto drawn = Clock::now();
  drainEvents(panel);

  std::map<uint32_t, double> variables = panel.simulator().variables();
  const size_t warnings = panel.warnings().size();
  bool news;
  {
    std::lock_guard lock(stateMutex_);
    news = error != error_ || warnings != warnings_ || variables != variables_ || !changed.empty() || layoutPending_;
    if (layoutPending_) ++layout_;  // in the same state as the frames that show it
    layoutPending_ = false;
    if (frames_.size() != windows.size()) frames_.resize(windows.size());
    for (auto& [i, rects] : changed) {
      WindowFrames& f = frames_[i];
      ++f.number;
      f.picture = pictures_[i];
      f.changes.emplace_back(f.number, std::move(rects));
      while (f.changes.size() > 64) f.changes.pop_front();
      recentFrames_.push_back(drawn);
    }
    variables_ = std::move(variables);
    warnings_ = warnings;
    error_ = error;

    const bool first = stats_.ticks == 0;
    ++stats_.ticks;
    stats_.frames += changed.size();
    Average(stats_.updateMs, Milliseconds(updated - start), first);
    Average(stats_.drawMs, Milliseconds(drawn - updated), first);
    recentTicks_.push_back(drawn);
    stats_.ticksPerSecond = static_cast<double>(CountRecent(recentTicks_, drawn));
    stats_.framesPerSecond = static_cast<double>(CountRecent(recentFrames_, drawn));
    if (news) ++version_;
  }
  stateChanged_.notify_all();
  return news;
}

}  // namespace serve
