// The page's session as a scenario file: what was done on the panel, and what followed, in the
// steps `gaugebench run` reads.
//
// The recorder follows the panel from its start, on the panel thread. A gauge's `gauge` line is
// written when it is first pressed (a module loaded then, with the variables as they are, is the
// one the panel has: only its own handlers change its state), `use` switches between gauges, and
// each gesture is written as `update` (the gauge sees the variables as the panel showed them),
// then `click X Y` or `drag X Y0 Y1...` in the gauge's own pixels, then the KeyEvents and sounds
// that followed as `expect key` and `expect sound` lines (`expect nothing` for none), then
// `update` and `expect variable` for every variable that changed. Variables set on the page are
// `set` lines (a run of sets keeps each variable's last value). The steps are bounded: past
// kMaxRecordedSteps the recording stops, with a comment saying so, and the file stays a valid
// scenario up to there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/simulator.h"

namespace httplib {
class Server;
}
namespace panel {
class Panel;
}
namespace host {
class Module;
}

namespace serve {

constexpr size_t kMaxRecordedSteps = 20000;
constexpr size_t kMaxGestureHeights = 1024;  // as a scenario's drag line takes them

class Recorder {
 public:
  explicit Recorder(std::string gaugesDir) : gaugesDir_(std::move(gaugesDir)) {}

  // Around a gesture on the panel (press, move or release in window pixels): before it runs,
  // and after, with what the press returned.
  enum class Gesture { Press, Move, Release };
  void beforePointer(panel::Panel& panel);
  void pointer(panel::Panel& panel, int windowIndex, Gesture gesture, int x, int y, bool hit);
  // Before variables set on the page are applied.
  void set(const std::vector<std::pair<uint32_t, double>>& values);
  // The panel was loaded again: its gauges are new instances.
  void panelReplaced();

  // The scenario so far, for the file `path`: a header saying when it was written and how to
  // run it, then the steps.
  std::string scenario(const std::string& path) const;

 private:
  struct Pending {  // the gesture under way
    const host::Module* module = nullptr;
    std::string name;  // its `use` name
    int32_t x = 0;
    std::vector<int32_t> ys;
    bool drags = false;  // pressed on a drag area: moves are part of the gesture
    std::vector<host::Event> events;
    std::map<uint32_t, double> variablesBefore;
  };
  void finish(panel::Panel& panel);
  void step(std::string line);
  std::string nameOf(panel::Panel& panel, const host::Module& module);

  std::string gaugesDir_;
  std::vector<std::string> steps_;
  size_t setsFrom_ = 0;  // the first step of the run of `set` steps at the end
  bool full_ = false;
  std::map<const host::Module*, std::string> loaded_;  // modules with a `gauge` line, and their names
  const host::Module* current_ = nullptr;
  bool pressed_ = false;
  int pendingWindow_ = 0, pendingGauge_ = 0;
  size_t eventsBefore_ = 0;                     // the simulator's log before the gesture
  std::map<uint32_t, double> variablesBefore_;  // and its variables
  Pending pending_;
};

// What the session has recorded, as the text of the scenario file at the path given
// (Session::recording).
using ScenarioText = std::function<std::string(const std::string& path)>;

// Writes the session's scenario into `folder` as session-YYYYMMDD-HHMMSS.txt (-2, -3... when
// that exists), never over a file: written under a temporary name, then linked to its own.
// Returns the path and the text; throws std::runtime_error naming what failed.
struct Recording {
  std::string path, text;
};
Recording WriteRecording(const ScenarioText& scenario, const std::string& folder);

// POST /api/record: WriteRecording into the folder the bench runs in; answers
// {"path": ..., "scenario": ...}.
void AddRecordingRoutes(httplib::Server& http, ScenarioText scenario);

// A number as scenario lines write it: the shortest text that reads back as the same double.
std::string ScenarioNumber(double value);

}  // namespace serve
