/*
 * Runs a panel on its own thread and publishes what it draws to pollers on other threads. The
 * constructor loads the panel on that thread and waits for the first tick or for the load's
 * failure. After that, run() takes posted tasks from a queue guarded by tasksMutex_ and applies
 * them. It ticks at a rate that slows while nothing changes and stops entirely while no client has
 * looked within activeFor. Each tick draws every window, records the changed rectangles per frame
 * number and bumps version_ under stateMutex_, waking poll(). frame() and parts() encode pictures
 * outside that lock and cache the last result per window.
 */
#include "session.h"

#include <algorithm>
#include <sstream>

#include "panel/document.h"
#include <stdexcept>

#include "json.h"
#include "panel/panel.h"

namespace serve {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Keeps the times of the last second, and says how many there are.
size_t CountRecent(std::deque<Clock::time_point>& times, Clock::time_point now) {
  while (!times.empty() && now - times.front() > std::chrono::seconds(1)) times.pop_front();
  // The loop pops only from the front and stops at the first time within a second, so times must
  // be pushed in increasing order, as tick does.
  return times.size();
}

// Exponential moving average giving the new sample a weight of 0.1, with the first sample taken as
// is; an average of 10 and a sample of 20 give 11.
void Average(double& average, double sample, bool first) { average = first ? sample : average * 0.9 + sample * 0.1; }

// Up to this many pixels (1 MB) of a frame's parts are sent as bare pixels, the rest as PNG.
constexpr int64_t kBarePixels = 256 * 1024;

}  // namespace

Session::Session(const std::string& cfgPath, const std::string& gaugesDir, SessionSettings settings)
    : settings_(settings), recorder_(std::make_unique<Recorder>(gaugesDir)), lastClient_(Clock::now()) {
  // Clamping to at least 1 keeps the period computation in run from dividing by zero.
  settings_.ticksPerSecond = std::clamp(settings_.ticksPerSecond, 1, kFastestTicksPerSecond);
  ticksPerSecond_ = settings_.ticksPerSecond;
  settings_.load.hiddenBackgrounds = true;  // the page lays out every window
  // The promise carries either success or the load's exception from the panel thread back to the
  // constructor.
  auto loaded = std::make_shared<std::promise<void>>();
  std::future<void> ready = loaded->get_future();
  thread_ = std::thread([this, cfgPath, gaugesDir, loaded] {
    try {
      panel_ = panel::Panel::Load(panel::Document::Read(cfgPath), cfgPath, gaugesDir, settings_.load);
      {
        std::lock_guard lock(stateMutex_);
        frames_.resize(panel_->windows().size());
      }
      // The first tick runs before the promise is set, so frames already exist when the
      // constructor returns.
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
    // A load failure is rethrown only after joining the thread, so a failed constructor leaves no
    // thread behind.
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

// Each flag is set under its own mutex before notifying, so neither run's wait nor a poll's wait
// can miss the wake-up.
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
    // away is true when the previous contact is at least activeFor old; only then may run be
    // sleeping with no deadline, so only then is it woken.
    away = now - lastClient_ >= settings_.activeFor;
    lastClient_ = now;
  }
  if (away) tasksChanged_.notify_one();  // the panel thread sleeps while nobody looks
}

void Session::post(std::function<void(panel::Panel&)> task, std::function<void()> done, Redraw redraw) {
  {
    std::lock_guard lock(tasksMutex_);
    // Checked under the same lock run swaps the queue under, so no task is queued after run has
    // taken its last batch.
    if (stopping_) throw std::runtime_error("the panel has stopped");
    tasks_.push_back({std::move(task), std::move(done), redraw});
    // Posting counts as client activity, which keeps ticks going.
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

// Only stores the new panel; run swaps it in right after the current task returns, logging the old
// panel's events first.
void Session::replacePanel(std::unique_ptr<panel::Panel> next) {
  nextPanel_ = std::move(next);
  recorder_->panelReplaced();
  layoutPending_ = true;
}

void Session::layoutChanged() { layoutPending_ = true; }

void Session::run() {
  // Length of one tick, e.g. 30 per second gives about 33.3 ms.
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
      // Full rate while something waits on a tick or the last news is younger than quietAfter;
      // after that the period stretches to quietPeriod, and past stillAfter to stillPeriod, but
      // never below the full period.
      const auto periodNow = [&] {
        const auto still = Clock::now() - lastNews;
        const Clock::duration full = periodOf(ticksPerSecond_);
        if (!afterTick.empty() || still < settings_.quietAfter) return full;
        return std::max<Clock::duration>(full, still < settings_.stillAfter ? settings_.quietPeriod : settings_.stillPeriod);
      };
      // The rate seen before waiting, so a setTicksPerSecond call during the wait ends it.
      const int seen = ticksPerSecond_;
      // A task or a new rate ends the wait early; the loop below works out what is due.
      const bool wasActive = Clock::now() - lastClient_ < settings_.activeFor;
      // The client-return condition counts only when the thread went to sleep inactive, which is
      // how touch's notify ends an unbounded wait.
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
      // Measured after the wait, since a touch may have arrived during it.
      active = Clock::now() - lastClient_ < settings_.activeFor;
      if (!batch.empty()) lastNews = Clock::now();
      period = periodNow();
    }
    bool now = false;
    for (Task& task : batch) {
      task.run(*panel_);  // reports its own failure to whoever posted it
      now = now || task.redraw == Redraw::AtOnce;
      // A task that replaced the panel has the new one swapped in before the next task runs, so
      // later tasks in the batch act on it.
      if (nextPanel_) {
        drainEvents(*panel_);
        panel_ = std::move(nextPanel_);
      }
    }
    panel::Panel& panel = *panel_;
    // Events raised by the tasks are logged now rather than waiting for the next tick.
    if (!batch.empty()) drainEvents(panel);
    // A new panel or moved gauges are drawn at once; the tasks behind them return once readers
    // can see the new layout with the frames that show it.
    now = now || layoutPending_;
    for (Task& task : batch) {
      // Tasks that asked for no redraw finish now unless a layout change is pending; the others
      // finish after the next tick, once their effect is in the published frames.
      if (task.redraw == Redraw::None && !layoutPending_) {
        task.done();
      } else {
        afterTick.push_back(std::move(task.done));
      }
    }
    {
      std::lock_guard lock(stateMutex_);
      // rounds counts loop passes, while tick counts only the passes that actually ticked.
      ++stats_.rounds;
    }
    const auto start = Clock::now();
    const bool due = start >= lastTick + period;
    // A tick runs when a redraw is forced, or when it is due and a client is active or a task
    // awaits it. With a 100 ms period, lastTick 0 and start 130, lastTick becomes 100, keeping the
    // grid; a start of 250 is a full period late and restarts the grid at 250.
    if (now || (due && (active || !afterTick.empty()))) {
      // Keep the cadence of due ticks; start it over after a pause or a redraw between them.
      lastTick = due && start - (lastTick + period) < period ? lastTick + period : start;
      // lastNews moves only when the tick changed something or was forced, so an unchanged panel
      // lets the period stretch.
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
    // An update failure is recorded and drawing still goes on, so the page sees both the pictures
    // and the error.
    panel.update();
  } catch (const std::exception& e) {
    error = std::string("update: ") + e.what();
  }
  const auto updated = Clock::now();

  auto& windows = panel.windows();
  if (pictures_.size() != windows.size()) pictures_.resize(windows.size());
  std::vector<std::pair<size_t, std::vector<Rect>>> changed;
  // Hidden windows too: the page lays them out like the others.
  for (size_t i = 0; i < windows.size(); ++i) {
    try {
      auto picture = std::make_shared<const render::Image>(panel.draw(static_cast<int>(i)));
      // A window's first picture counts as changed everywhere.
      std::vector<Rect> rects = pictures_[i] ? ChangedRects(*pictures_[i], *picture)
                                             : std::vector<Rect>{{0, 0, picture->width, picture->height}};
      // An unchanged picture keeps the previous one and gets no new frame number.
      if (!rects.empty()) {
        pictures_[i] = std::move(picture);
        changed.emplace_back(i, std::move(rects));
      }
    } catch (const std::exception& e) {
      // When several windows fail, only the last error is kept.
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
      // Only the change lists of the last 64 frames are kept; a reader further behind gets the
      // whole picture from ChangesSince.
      f.changes.emplace_back(f.number, std::move(rects));
      while (f.changes.size() > 64) f.changes.pop_front();
      // One entry per changed window, so framesPerSecond counts window frames, not ticks.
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
    // version_ moves only with news, so pollers waiting on it sleep through ticks that changed
    // nothing.
    if (news) ++version_;
  }
  stateChanged_.notify_all();
  return news;
}

void Session::drainEvents(panel::Panel& panel) {
  host::Simulator& simulator = panel.simulator();
  if (simulator.events().empty()) return;
  // The events are copied and then cleared, so each is logged once and gets the next consecutive
  // number.
  std::vector<host::Event> taken = simulator.events();
  simulator.clearEvents();
  {
    std::lock_guard lock(stateMutex_);
    for (host::Event& e : taken) {
      logBytes_ += e.samples.size();
      log_.push_back({nextEvent_++, std::move(e)});
    }
    // Trims the oldest entries by count and by total sample size, but the byte limit never removes
    // the last entry, so a single oversized event stays.
    while (log_.size() > settings_.logLimit || (logBytes_ > settings_.logBytesLimit && log_.size() > 1)) {
      logBytes_ -= log_.front().event.samples.size();
      log_.pop_front();
    }
    // The version moves for events alone, so pollers learn of them even without new pictures.
    ++version_;
  }
  stateChanged_.notify_all();
}

Snapshot Session::poll(uint64_t version, uint64_t eventsFrom, std::chrono::milliseconds wait) {
  touch();
  std::unique_lock lock(stateMutex_);
  ++waitingPolls_;
  // Returns at once if the version already differs; otherwise it returns after `wait` even with no
  // change, with a full snapshot either way.
  stateChanged_.wait_for(lock, wait, [&] { return version_ != version || stateStopped_; });
  --waitingPolls_;
  Snapshot s;
  s.version = version_;
  // Only frame numbers are copied; pictures are fetched separately with frame or parts.
  for (const WindowFrames& f : frames_) s.frames.push_back(f.number);
  for (const LoggedEvent& e : log_)
    if (e.number >= eventsFrom) s.events.push_back(e);
  s.nextEvent = nextEvent_;
  s.firstEvent = log_.empty() ? nextEvent_ : log_.front().number;
  s.variables = variables_;
  s.warnings = warnings_;
  s.error = error_;
  s.layout = layout_;
  s.stats = stats_;
  lock.unlock();
  // The rate is read after releasing stateMutex_, so this thread never holds both mutexes at once.
  s.rate = ticksPerSecond();
  return s;
}

// With `since` current it returns the number and size without a picture; otherwise it returns one
// PNG of the bounds of all changes since then, or of the whole picture.
FramePart Session::frame(int windowIndex, uint64_t since) {
  touch();
  FramePart out;
  std::shared_ptr<const render::Image> picture;
  {
    std::lock_guard lock(stateMutex_);
    const WindowFrames& f = drawnWindow(windowIndex);
    picture = f.picture;
    out.number = f.number;
    out.width = picture->width;
    out.height = picture->height;
    if (since == f.number) return out;  // up to date: no picture
    const Rect part = Bounds(ChangesSince(f, since));
    // A part as large as the picture in both directions is sent whole.
    if (part.width < picture->width || part.height < picture->height) {
      out.whole = false;
      out.part = part;
    }
    if (out.whole) {
      out.part = {0, 0, picture->width, picture->height};
      // A whole-picture PNG already encoded for this same frame is reused.
      if (f.wholePng && f.wholePngNumber == f.number) {
        out.png = f.wholePng;
        return out;
      }
    }
  }
  // Encoding works on the immutable picture, outside every lock.
  const auto start = Clock::now();
  out.png = std::make_shared<const std::vector<uint8_t>>(EncodeFramePng(*picture, out.part));
  const double ms = Milliseconds(Clock::now() - start);
  std::lock_guard lock(stateMutex_);
  Average(stats_.encodeMs, ms, stats_.pngs == 0);
  Average(stats_.pngBytes, static_cast<double>(out.png->size()), stats_.pngs == 0);
  ++stats_.pngs;
  if (static_cast<size_t>(windowIndex) >= frames_.size()) return out;  // the panel was replaced meanwhile
  WindowFrames& f = frames_[windowIndex];
  // The cache is filled only if no newer frame arrived while encoding ran.
  if (out.whole && f.number == out.number) {
    f.wholePng = out.png;
    f.wholePngNumber = out.number;
  }
  return out;
}

Session::Waiting Session::waiting() const {
  Waiting w;
  {
    std::lock_guard lock(stateMutex_);
    w.polls = waitingPolls_;
  }
  std::lock_guard lock(const_cast<std::mutex&>(tasksMutex_));
  w.tasks = tasks_.size();
  return w;
}

const Session::WindowFrames& Session::drawnWindow(int windowIndex) const {
  // Throws for a window without a picture, including one whose first draw failed.
  if (windowIndex < 0 || static_cast<size_t>(windowIndex) >= frames_.size() || !frames_[windowIndex].picture)
    throw std::out_of_range("no picture of window " + std::to_string(windowIndex));
  return frames_[windowIndex];
}

std::vector<Rect> Session::ChangesSince(const WindowFrames& f, uint64_t since) {
  if (since == f.number) return {};
  // Only if every change after `since` is still known.
  if (since != 0 && since < f.number && !f.changes.empty() && f.changes.front().first <= since + 1) {
    std::vector<Rect> rects;
    for (const auto& [number, changed] : f.changes)
      if (number > since) rects.insert(rects.end(), changed.begin(), changed.end());
    return MergeRects(std::move(rects));
  }
  // Also taken when since is newer than the current frame.
  return {{0, 0, f.picture->width, f.picture->height}};
}

FrameParts Session::parts(int windowIndex, uint64_t since) {
  touch();
  // Only one parts() call encodes at a time, and the cache below is written before this lock is
  // released, so a second reader at the same point gets the cached result instead of encoding
  // again.
  std::lock_guard encoding(encodeMutex_);
  std::shared_ptr<const render::Image> picture;
  FrameParts out;
  std::vector<Rect> rects;
  {
    std::lock_guard lock(stateMutex_);
    const WindowFrames& f = drawnWindow(windowIndex);
    picture = f.picture;
    out.number = f.number;
    out.width = picture->width;
    out.height = picture->height;
    if (since == f.number) return out;  // up to date: no picture
    // Reused only for the same frame and the same starting frame.
    if (f.lastParts && f.lastParts->number == f.number && f.lastPartsSince == since) return *f.lastParts;
    rects = ChangesSince(f, since);
    // whole holds when the changes reduce to exactly the full picture, whether by fallback or by
    // merging.
    out.whole = rects.size() == 1 && rects[0] == Rect{0, 0, picture->width, picture->height};
    if (out.whole && f.wholePng && f.wholePngNumber == f.number) {
      out.parts.push_back({rects[0], FrameParts::Format::Png, f.wholePng});
      return out;
    }
  }
  // Encoding works on the immutable picture, outside the state's lock.
  const auto start = Clock::now();
  size_t bytes = 0;
  int64_t bare = 0;
  for (const Rect& r : rects) {
    // Small parts go bare: copying them costs less than encoding and decoding them.
    if (!out.whole && bare + r.area() <= kBarePixels) {
      bare += r.area();
      out.parts.push_back({r, FrameParts::Format::Pixels, std::make_shared<const std::vector<uint8_t>>(FramePixels(*picture, r))});
    } else {
      out.parts.push_back({r, FrameParts::Format::Png, std::make_shared<const std::vector<uint8_t>>(EncodeFramePng(*picture, r))});
    }
    bytes += out.parts.back().bytes->size();
  }
  const double ms = Milliseconds(Clock::now() - start);
  std::lock_guard lock(stateMutex_);
  Average(stats_.encodeMs, ms, stats_.pngs == 0);
  Average(stats_.pngBytes, static_cast<double>(bytes), stats_.pngs == 0);
  // Each part counts as one encoding in the statistics, bare or PNG.
  stats_.pngs += out.parts.size();
  if (static_cast<size_t>(windowIndex) >= frames_.size()) return out;  // the panel was replaced meanwhile
  WindowFrames& f = frames_[windowIndex];
  // Results for a frame that was replaced during encoding are not cached.
  if (f.number == out.number) {
    f.lastParts = std::make_shared<const FrameParts>(out);
    f.lastPartsSince = since;
    if (out.whole) {
      f.wholePng = out.parts[0].bytes;
      f.wholePngNumber = out.number;
    }
  }
  return out;
}

Stats Session::stats() const {
  std::lock_guard lock(stateMutex_);
  return stats_;
}

std::optional<host::Event> Session::event(uint64_t number) {
  std::lock_guard lock(stateMutex_);
  if (log_.empty() || number < log_.front().number || number >= nextEvent_) return std::nullopt;
  // Log numbers are consecutive from the front, since entries are appended with nextEvent_++ and
  // removed only from the front, so the index is the number minus the first number.
  return log_[number - log_.front().number].event;
}

void Session::clearLog() {
  {
    std::lock_guard lock(stateMutex_);
    log_.clear();
    logBytes_ = 0;
    // The version moves so pollers see the emptied log.
    ++version_;
  }
  stateChanged_.notify_all();
}

bool Session::pointer(int windowIndex, Gesture gesture, int x, int y) {
  return withPanel(
      [&](panel::Panel& p) {
        // The index is checked against the panel the task receives, because the window count
        // changes when the panel is replaced.
        if (windowIndex < 0 || static_cast<size_t>(windowIndex) >= p.windows().size())
          throw std::out_of_range("no window " + std::to_string(windowIndex));
        recorder_->beforePointer(p);
        bool hit = false;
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
        // The recorder sees the panel before and after the gesture, and whether a press hit
        // something.
        recorder_->pointer(p, windowIndex, static_cast<Recorder::Gesture>(gesture), x, y, hit);
        return hit;
      },
      true);
}

void Session::setVariable(uint32_t id, double value) { setVariables({{id, value}}); }

void Session::setVariables(const std::vector<std::pair<uint32_t, double>>& values) {
  withPanel(
      [&](panel::Panel& p) {
        // The recorder gets the values before they are applied to the simulator.
        recorder_->set(values);
        for (const auto& [id, value] : values) p.simulator().setVariable(id, value);
      },
      Redraw::AtNextTick);
}

std::string Session::recording(const std::string& path) {
  return withPanel([&](panel::Panel&) { return recorder_->scenario(path); });
}

// pointer casts Session::Gesture to Recorder::Gesture, so these enumerators must have the same
// values in both.
static_assert(static_cast<int>(Session::Gesture::Move) == static_cast<int>(Recorder::Gesture::Move) &&
              static_cast<int>(Session::Gesture::Release) == static_cast<int>(Recorder::Gesture::Release));

std::string Session::describe() {
  // Builds the layout JSON by hand: strings go through JsonString, and titles, idents and file
  // names are converted from the code page to UTF-8 first.
  return withPanel([](panel::Panel& p) {
    std::ostringstream j;
    j << "{\"windows\":[";
    for (size_t i = 0; i < p.windows().size(); ++i) {
      const panel::Window& w = p.windows()[i];
      j << (i ? "," : "") << "{\"index\":" << i << ",\"number\":" << w.number
        << ",\"title\":" << JsonString(panel::CodePageToUtf8(w.title)) << ",\"ident\":" << JsonString(panel::CodePageToUtf8(w.ident))
        << ",\"file\":" << JsonString(panel::CodePageToUtf8(w.file))
        << ",\"width\":" << w.background.width << ",\"height\":" << w.background.height
        << ",\"visible\":" << (w.visible ? "true" : "false") << ",\"gauges\":[";
      for (size_t g = 0; g < w.gauges.size(); ++g) {
        const panel::Placement& pl = w.gauges[g];
        j << (g ? "," : "") << "{\"index\":" << g << ",\"name\":" << JsonString(pl.name) << ",\"line\":" << pl.line
          << ",\"x\":" << pl.x << ",\"y\":" << pl.y << ",\"w\":" << pl.w << ",\"h\":" << pl.h
          << ",\"error\":" << JsonString(pl.error);
        if (pl.module) {
          const host::Module& m = *pl.module;
          j << ",\"module\":" << JsonString(m.deliverable()) << ",\"gaugeName\":" << JsonString(m.gaugeName())
            << ",\"nativeWidth\":" << m.frame().width << ",\"nativeHeight\":" << m.frame().height << ",\"areas\":[";
          // Areas are listed only once the module has registered them; otherwise the array stays
          // empty.
          if (m.mouseAreasRegistered()) {
            bool firstArea = true;
            for (const host::MouseAreaView& a : m.mouseAreas()) {
              // Areas with no width or height are left out; firstArea places the commas because
              // skipped areas make the loop index useless for that.
              if (a.width <= 0 || a.height <= 0) continue;
              j << (firstArea ? "" : ",") << "{\"x\":" << a.x << ",\"y\":" << a.y << ",\"w\":" << a.width
                << ",\"h\":" << a.height << "}";
              firstArea = false;
            }
          }
          j << "]";
        } else {
          // A placement without a module still gets `module: null` and an empty `areas` list, so
          // every gauge carries both keys.
          j << ",\"module\":null,\"areas\":[]";
        }
        j << "}";
      }
      j << "]}";
    }
    j << "],\"warnings\":[";
    for (size_t i = 0; i < p.warnings().size(); ++i) j << (i ? "," : "") << JsonString(p.warnings()[i].text());
    j << "]}";
    return j.str();
  });
}

}  // namespace serve
