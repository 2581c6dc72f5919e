// Whole panels: the windows of a panel.cfg, each a background bitmap with gauges placed on it,
// every gauge a real module, loaded several to a guest machine (each module at a base of its own,
// with its own budget; see machine_pool.h), all of them sharing one Simulator.
//
// Load reads the configuration (see config.h), finds each gauge among the .gau files of the
// gauges folder, loads, installs, initialises, updates and draws it once, and sizes it on its
// window. Nothing that goes wrong with one gauge stops the others: a gauge name no module has, a
// module that does not load or faults, a malformed line each leave a Warning naming the file and
// line, and, where the position is known, a red placeholder box on the window.
//
// Everything here runs on one thread, the one that calls it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "panel/canvas.h"
#include "host/machine_pool.h"
#include "host/module.h"
#include "render/image.h"
#include "host/simulator.h"
#include "panel_cfg/warning.h"

namespace panel {

class Document;
class GaugeIndex;
struct GaugeLine;

// One gaugeNN= line of a window.
struct Placement {
  int number = 0;                    // NN of gaugeNN
  std::string name;                  // as written (gauge name, or module!gauge / module.gauge)
  std::string parameter;             // the line's sixth field, as written (trimmed); "" when absent
  int x = 0, y = 0, w = 0, h = 0;    // on the window background, in its pixels (w, h resolved)
  int line = 0;                      // line in panel.cfg
  std::unique_ptr<host::Module> module;  // null when it failed: then `error` says why
  std::string error;
};

// One [WindowNN] section.
struct Window {
  int number = 0;                    // NN of [WindowNN]
  std::string title, ident;
  std::string file;                  // background BMP as named
  render::Image background;          // the bitmap (decoded for a visible window only), or plain
  int sizeMmW = 0, sizeMmH = 0;      // size_mm= (the height from the background's proportions
                                     // when only W is given; the background's pixels without it)
  double sizeRatio = 1.0;
  int positionCode = 0;
  bool visible = true;
  std::vector<Placement> gauges;     // in the order listed; later ones lie on top
};

// The memory a panel's gauges may hold together (see Panel::memoryUsed) unless told otherwise.
constexpr uint64_t kDefaultMemoryBudget = uint64_t{2} << 30;

struct LoadOptions {
  // Given a simulator, the panel shares it instead of making one, so host variables, rules and
  // the event log carry over from a panel it replaces (live reload, editing).
  std::shared_ptr<host::Simulator> simulator;
  // Past this, the gauges still to load are placeholders, with one warning naming the budget.
  uint64_t memoryBudget = kDefaultMemoryBudget;
  // Instructions and host memory each gauge's calls may take.
  uint64_t budget = guest::Machine::kDefaultBudget;
  uint64_t hostMemoryLimit = host::kDefaultHostMemoryLimit;
  // Hidden windows (visible=0) get their bitmap too, not a plain picture of its size: a workbench
  // lays them out like the others.
  bool hiddenBackgrounds = false;
};

class Panel {
 public:
  // Reads the configuration and loads every window and gauge. A gauge is found among the .gau
  // files of gaugesDir by its gauge name (the GaugeHeader's), or by "module!gauge" or
  // "module.gauge" naming a module file (without or with .gau) and the gauge it holds; names
  // compare without regard to case. Throws std::runtime_error (one line) only when the
  // configuration file cannot be read.
  static std::unique_ptr<Panel> Load(const std::string& cfgPath, const std::string& gaugesDir);
  // The same from a configuration already read (or edited): `doc`'s bytes are the configuration,
  // cfgPath is the name warnings carry and its folder is where `file=` backgrounds are found.
  // Given a simulator, the panel shares it instead of making one, so host variables, rules and
  // the event log carry over from a panel it replaces (live reload, editing).
  static std::unique_ptr<Panel> Load(const Document& doc, const std::string& cfgPath, const std::string& gaugesDir,
                                     std::shared_ptr<host::Simulator> simulator = nullptr);
  static std::unique_ptr<Panel> Load(const Document& doc, const std::string& cfgPath, const std::string& gaugesDir,
                                     const LoadOptions& options);
  ~Panel();  // GaugeKill for every gauge still running

  const std::vector<Warning>& warnings() const { return warnings_; }
  // What the configuration holds that the bench does not use (sections, keys), one a line.
  const std::vector<Warning>& passedOver() const { return passedOver_; }
  std::vector<Window>& windows() { return windows_; }
  host::Simulator& simulator() { return *simulator_; }
  // The guest machines the panel's gauges are loaded into, several to a machine.
  const host::MachinePool& machines() const { return machines_; }
  // Memory the gauges hold (each module's Module::memoryUsed, and the copy of its frame the
  // window's picture keeps), against the budget it was loaded with.
  uint64_t memoryUsed() const;
  uint64_t memoryBudget() const { return options_.memoryBudget; }
  std::shared_ptr<host::Simulator> sharedSimulator() const { return simulator_; }

  // GaugeUpdate of every gauge of every window.
  void update();
  // GaugeDraw of every gauge of the window, then the background with each gauge's frame scaled
  // into its box, in the order listed; failed gauges as a red box with a cross. A gauge that
  // faults while updating or drawing turns into a failed one (with a warning).
  render::Image draw(int windowIndex);
  // The same picture, kept by the panel and redrawn only where something changed since this
  // window was last drawn (see canvas.h); `changed` gets those rectangles, none overlapping (the
  // whole window on its first draw). The reference is valid until the window is drawn again or
  // the panel is gone. Boxes of placements may be changed between draws; the background may not.
  const render::Image& draw(int windowIndex, std::vector<Rect>& changed);

  // The pointer, in window-background pixels. A press goes to the last listed gauge one of whose
  // mouse areas holds the point, in its own pixels (floor of the scaled offset): a mouse area may
  // reach outside the gauge's box, and the box alone takes nothing. False when no gauge was hit.
  // While the button is held, move and release go to the pressed gauge wherever the pointer is.
  bool press(int windowIndex, int x, int y);
  void move(int windowIndex, int x, int y);
  void release(int windowIndex, int x, int y);

  // One gauge line added or taken out, the rest of the panel as it is (its gauges keep their
  // machines and state). insertGauge loads the gauge as Load does (a placeholder and a warning
  // when it fails or the memory budget is spent), with the gauges folder as Load read it; false
  // when `position` is past the end. removeGauge runs GaugeKill and drops the gauge and the
  // warnings of its line. shiftLines moves every line number from `from` on by `by`, for a line
  // inserted into or taken out of the configuration.
  bool insertGauge(int windowIndex, size_t position, const GaugeLine& line);
  void removeGauge(int windowIndex, size_t position);
  void shiftLines(int from, int by);

  // Index of the placement that got the current press, or -1 when the button is up.
  int pressedGauge() const { return pressed_ ? pressedGauge_ : -1; }

  // A window-background point in the placed gauge's own pixels (floor of the scaled offset).
  static void toGauge(const Placement& p, int x, int y, int& gx, int& gy);

 private:
  Panel() = default;
  Window& window(int windowIndex);
  void fail(Placement& p, const std::string& what);
  Placement place(const Window& w, const GaugeLine& line);

  std::string cfgPath_;
  std::vector<Window> windows_;
  std::vector<Canvas> canvases_;  // by window, made on its first draw
  std::vector<Warning> warnings_, passedOver_;
  std::shared_ptr<host::Simulator> simulator_;
  host::MachinePool machines_;
  std::shared_ptr<const GaugeIndex> index_;  // the gauges folder as Load read it
  LoadOptions options_;
  bool budgetWarned_ = false;
  bool pressed_ = false;
  int pressedWindow_ = 0, pressedGauge_ = 0;
};

}  // namespace panel
