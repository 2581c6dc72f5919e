// A live panel for the web page: one thread owns the Panel (every emulated machine in it) from
// loading to destruction; every other thread reaches it only by handing that thread a task.
//
// The panel thread updates and draws the visible windows `ticksPerSecond` times a second while
// a client has asked for anything in the last few seconds, and at once after every task that may
// change what the gauges show (a pointer gesture, a variable set). Once nothing has changed for a
// while (`quietAfter`) it ticks only every `quietPeriod`, and after a longer while (`stillAfter`)
// every `stillPeriod`, until something changes: an open page on a still panel costs next to
// nothing. (A gauge that starts to change by itself after such a pause shows it that much later.) A window whose
// pixels changed gets a new frame number and a fresh PNG. KeyEvents and sounds the gauges produce
// are moved from the simulator's log into the session's numbered log. Readers wait for any of
// this with poll(), which returns as soon as the state is newer than what they have seen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "serve/session/frame_png.h"
#include "serve/recording/recording.h"
#include "render/image.h"
#include "panel/panel.h"
#include "host/simulator.h"

namespace panel {
class Panel;
}

namespace serve {

struct SessionSettings {
  int ticksPerSecond = 60;                    // changed later with setTicksPerSecond
  std::chrono::milliseconds quietAfter{1000};  // with no new frame, no task and no change
  std::chrono::milliseconds quietPeriod{500};
  std::chrono::milliseconds stillAfter{10000};
  std::chrono::milliseconds stillPeriod{4000};
  std::chrono::milliseconds activeFor{3000};  // keep ticking this long after a client's last call
  size_t logLimit = 2000;                     // oldest log entries are dropped beyond this many
  size_t logBytesLimit = 16 << 20;            // or beyond this many bytes of sound
  panel::LoadOptions load;                    // the panel's memory budget and each module's limits
};

// The rates a client may choose: the simulator's own gauge rate, and a frame for every frame a
// screen shows.
constexpr int kSimulatorTicksPerSecond = 18;
constexpr int kFastestTicksPerSecond = 60;

// One entry of the session's log: the simulator's event and its number (from 0, never reused).
struct LoggedEvent {
  uint64_t number = 0;
  host::Event event;
};

// What a reader gets from frame(): the window's newest picture, or only the part of it that
// changed since a frame the reader has.
struct FramePart {
  uint64_t number = 0;   // the frame the reader has after drawing `png` at (part.x, part.y)
  bool whole = true;     // `png` is the whole picture (else the changed part)
  Rect part;             // where `png` goes on the picture
  int width = 0, height = 0;  // the whole picture's size
  std::shared_ptr<const std::vector<uint8_t>> png;  // null when the reader is up to date
};

// What the feed sends of a window: every part of its newest picture that changed since a frame
// the reader has, or the whole picture; small parts as bare pixels (see FramePixels), the others
// as PNG. The same frame for readers at the same frame is made once.
struct FrameParts {
  uint64_t number = 0;        // the frame the reader has after drawing every part
  bool whole = true;          // one part, the whole picture
  int width = 0, height = 0;  // the whole picture's size
  enum class Format : uint32_t { Png = 0, Pixels = 1 };
  struct Part {
    Rect rect;
    Format format = Format::Png;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
  };
  std::vector<Part> parts;  // none when the reader is up to date
};

// Costs of the panel thread's work, in milliseconds, averaged over recent ticks.
struct Stats {
  uint64_t ticks = 0, frames = 0, pngs = 0;
  uint64_t rounds = 0;  // times the panel thread woke (to tick, run tasks, or find nothing due)
  double updateMs = 0, drawMs = 0;  // per tick (drawing includes finding what changed)
  double encodeMs = 0, pngBytes = 0;  // per frame sent: all its parts (PNG or bare pixels)
  double ticksPerSecond = 0, framesPerSecond = 0;  // over the last second: ticks, new frames
};

// What a reader gets from poll(): everything newer than what it said it had.
struct Snapshot {
  uint64_t version = 0;
  std::vector<uint64_t> frames;  // frame number of every window (0 for windows not shown)
  std::vector<LoggedEvent> events;  // numbers >= the reader's `eventsFrom`, oldest first
  uint64_t nextEvent = 0;           // the number the next event will get
  uint64_t firstEvent = 0;          // the oldest number still in the log (= nextEvent if empty)
  std::map<uint32_t, double> variables;
  size_t warnings = 0;
  std::string error;  // the last failure of the panel thread's own work, if any
  uint64_t layout = 0;  // grows whenever the panel is replaced or its gauges are moved
  Stats stats;
  int rate = 0;  // updates per second while anything changes
};

class Session {
 public:
  // Loads the panel on the session's thread; throws what Panel::Load throws.
  Session(const std::string& cfgPath, const std::string& gaugesDir, SessionSettings settings = {});
  ~Session();
  // How panels are loaded for this session (the editor loads its panels the same way).
  const panel::LoadOptions& loadOptions() const { return settings_.load; }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Ends the panel thread's ticking and wakes every waiting poll; later calls fail fast.
  void stop();
  bool stopped() const;

  // When a task's effect is drawn: not at all (beyond the usual ticks), at the next tick due at
  // the chosen rate (at once if none was drawn for a whole period), or right after the task.
  enum class Redraw { None, AtNextTick, AtOnce };

  // Runs `task` on the panel thread and returns its result (or rethrows what it threw). With a
  // redraw, the call returns once the state drawn after the task is published. Throws
  // std::runtime_error once the session has stopped. (`redraw` true is Redraw::AtOnce.)
  template <class F>
  auto withPanel(F task, Redraw redraw) -> decltype(task(std::declval<panel::Panel&>()));
  template <class F>
  auto withPanel(F task, bool redraw = false) -> decltype(task(std::declval<panel::Panel&>())) {
    return withPanel(std::move(task), redraw ? Redraw::AtOnce : Redraw::None);
  }

  // Waits up to `wait` for the state to be newer than `version`, then returns it.
  Snapshot poll(uint64_t version, uint64_t eventsFrom, std::chrono::milliseconds wait);
  // The picture of a window for a reader that has frame `since` of it (0: none); throws
  // std::out_of_range for a window never drawn.
  FramePart frame(int windowIndex, uint64_t since);
  // The same for the feed, in parts (see FrameParts); throws std::out_of_range for a window never
  // drawn.
  FrameParts parts(int windowIndex, uint64_t since);
  // The costs so far; unlike poll, not a client's call.
  Stats stats() const;
  // Callers waiting now: polls waiting for news, and tasks handed to the panel thread that it has
  // not yet taken up (for tests that must order their steps against these waits).
  struct Waiting {
    size_t polls = 0, tasks = 0;
  };
  Waiting waiting() const;
  std::optional<host::Event> event(uint64_t number);  // std::nullopt once dropped or unknown
  void clearLog();

  // The windows, their gauge boxes and mouse areas, and the load warnings, as JSON (PanelJson).
  std::string panelJson();

  // Pointer gestures in window-background pixels; press says whether a gauge took it.
  enum class Gesture { Press, Move, Release };
  bool pointer(int windowIndex, Gesture gesture, int x, int y);
  void setVariable(uint32_t id, double value);
  // In order; drawn at the next tick due (so a stream of sets is drawn at the chosen rate).
  void setVariables(const std::vector<std::pair<uint32_t, double>>& values);

  // The session so far as the text of the scenario file `path` (see recording.h).
  std::string recording(const std::string& path);

  // Marks a client as present: the panel keeps ticking for a while.
  void touch();

  // Updates per second while anything changes, 1 to kFastestTicksPerSecond.
  void setTicksPerSecond(int perSecond);
  int ticksPerSecond() const;

  // For tasks on the panel thread only. replacePanel makes `next` the panel of every later task
  // and tick, once the running task has returned (the old panel is destroyed then); the windows
  // are redrawn at once and the log and the variables of a shared simulator carry over.
  // layoutChanged tells readers, with the next frames, that the windows or gauge boxes changed.
  void replacePanel(std::unique_ptr<panel::Panel> next);
  void layoutChanged();

 private:
  void run();
  void post(std::function<void(panel::Panel&)> task, std::function<void()> done, Redraw redraw);
  bool tick(panel::Panel& panel);  // true when anything readers see changed
  void drainEvents(panel::Panel& panel);  // simulator log -> session log; under no lock
  void publish();                         // bumps the version, wakes the readers

  SessionSettings settings_;
  std::thread thread_;
  std::unique_ptr<panel::Panel> panel_, nextPanel_;  // the panel thread's own
  std::unique_ptr<Recorder> recorder_;                // the panel thread's own
  bool layoutPending_ = false;                        // the panel thread's own

  // Tasks for the panel thread.
  std::mutex tasksMutex_;
  std::condition_variable tasksChanged_;
  struct Task {
    std::function<void(panel::Panel&)> run;
    std::function<void()> done;  // after the redraw, if any
    Redraw redraw;
  };
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point lastClient_;
  int ticksPerSecond_;

  // What readers see.
  mutable std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  uint64_t version_ = 1;
  struct WindowFrames {
    uint64_t number = 0;  // 0 until first drawn; grows whenever the pixels change
    std::shared_ptr<const render::Image> picture;
    // Frame number, what changed from the one before.
    std::deque<std::pair<uint64_t, std::vector<Rect>>> changes;
    std::shared_ptr<const std::vector<uint8_t>> wholePng;  // of frame `wholePngNumber`
    uint64_t wholePngNumber = 0;
    std::shared_ptr<const FrameParts> lastParts;  // the parts of the newest feed reader
    uint64_t lastPartsSince = 0;
  };
  // The parts of `f` since `since` (under stateMutex_): empty when up to date, the whole picture
  // when a change after `since` is no longer known.
  static std::vector<Rect> ChangesSince(const WindowFrames& f, uint64_t since);
  // The frames of a window drawn at least once (stateMutex_ held); std::out_of_range otherwise.
  const WindowFrames& drawnWindow(int windowIndex) const;
  std::mutex encodeMutex_;  // one feed reader encodes a frame; the others wait for it and share it
  std::vector<WindowFrames> frames_;
  std::deque<LoggedEvent> log_;
  size_t logBytes_ = 0;  // sound bytes in log_
  uint64_t nextEvent_ = 0;
  std::map<uint32_t, double> variables_;
  size_t warnings_ = 0;
  std::string error_;
  uint64_t layout_ = 0;
  Stats stats_;
  bool stateStopped_ = false;
  size_t waitingPolls_ = 0;

  // The panel thread's own: the last picture of every window readers have, and the clocks of the
  // averages.
  std::vector<std::shared_ptr<const render::Image>> pictures_;
  std::vector<bool> compareWhole_;  // by window: a draw failed, so its next draw is compared whole
  std::deque<std::chrono::steady_clock::time_point> recentTicks_, recentFrames_;  // under stateMutex_
};

template <class F>
auto Session::withPanel(F task, Redraw redraw) -> decltype(task(std::declval<panel::Panel&>())) {
  using Result = decltype(task(std::declval<panel::Panel&>()));
  struct Outcome {
    std::promise<Result> promise;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
    std::exception_ptr failure;
  };
  auto outcome = std::make_shared<Outcome>();
  std::future<Result> result = outcome->promise.get_future();
  post(
      [outcome, task = std::move(task)](panel::Panel& p) mutable {
        try {
          if constexpr (std::is_void_v<Result>) {
            task(p);
            outcome->value = true;
          } else {
            outcome->value.emplace(task(p));
          }
        } catch (...) {
          outcome->failure = std::current_exception();
        }
      },
      [outcome] {
        if (outcome->failure) {
          outcome->promise.set_exception(outcome->failure);
        } else if (!outcome->value) {  // never run: the panel stopped first
          outcome->promise.set_exception(std::make_exception_ptr(std::runtime_error("the panel has stopped")));
        } else if constexpr (std::is_void_v<Result>) {
          outcome->promise.set_value();
        } else {
          outcome->promise.set_value(std::move(*outcome->value));
        }
      },
      redraw);
  return result.get();
}

}  // namespace serve
