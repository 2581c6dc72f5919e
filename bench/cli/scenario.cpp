/*
 * Runs a scenario file step by step against gauge modules that share one simulated host and one
 * pool of machines. ParseScenario turns the text into steps, and Scenario::run executes each one,
 * then prints the simulator events and module notes that appeared since the last step. With
 * --render-each it also writes one PNG per step. Gauge steps add modules and a use step switches
 * the current one. Expect steps check events (taken in order from a cursor), variables, element
 * values or stored images. An exception inside a step becomes one error naming the file and line,
 * while a failed expectation prints a message and ends the run with status 1.
 */
#include "cli/scenario.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "host/machine_pool.h"
#include "host/module.h"
#include "cli/numbers.h"
#include "cli/scenario_file.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// A text file the user named, read whole: a regular file no larger than a scenario may be (a
// FIFO or a device would block or never end).
std::string ReadText(const std::string& path, const char* what) {
  std::error_code ec;
  // fs::status follows symbolic links, so a link to a regular file is accepted; the size is
  // checked before opening, so an oversized file is never read.
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw std::runtime_error(path + ": cannot open the " + what + " file: " + (ec ? ec.message() : "no such file"));
  if (!fs::is_regular_file(status)) throw std::runtime_error(path + ": the " + std::string(what) + " file is not a regular file");
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw std::runtime_error(path + ": cannot read the " + std::string(what) + " file: " + ec.message());
  // The same cap applies to a rules file as to a scenario.
  if (size > kMaxScenarioBytes)
    throw std::runtime_error(path + ": " + std::to_string(size) + " bytes; a " + what + " file may have at most " +
                             std::to_string(kMaxScenarioBytes) + " bytes");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open the " + std::string(what) + " file");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An error that already names the scenario file and line.
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Scenario {
 public:
  // Rules go into the shared simulator here, before the first gauge is loaded.
  Scenario(const std::string& path, const ScenarioOptions& options, std::ostream& out)
      : path_(path), options_(options), out_(out), simulator_(std::make_shared<host::Simulator>()) {
    if (!options.rulesFile.empty()) {
      std::istringstream in(ReadText(options.rulesFile, "rules"));
      simulator_->loadRules(in, options.rulesFile);
    }
  }

  int run() {
    // The whole file is read and parsed before the first step runs.
    const std::vector<ScenarioStep> steps = ParseScenario(ReadText(path_, "scenario"), path_);
    if (!options_.renderEach.empty()) {
      std::error_code ec;
      fs::create_directories(options_.renderEach, ec);
      if (ec) throw std::runtime_error(options_.renderEach + ": cannot create the folder for --render-each: " + ec.message());
    }
    for (const ScenarioStep& s : steps) {
      // Set first so that error() and fail() inside the step cite this step's line.
      line_ = s.line;
      // What goes wrong in a step (the gauge's code, a table it hands the host, a file) is
      // reported at the step's line; the message names the gauge and element where it has them.
      try {
        // A failed expectation returns 1 at once: later steps are not run, and events from the
        // failing step are not printed.
        if (!step(s)) return 1;
        printNewEvents();
        if (!options_.renderEach.empty() && gauge_ != nullptr) {
          const std::string png = (fs::path(options_.renderEach) / ("step" + std::to_string(line_) + ".png")).string();
          // Updated and drawn here so that each picture shows the state after this step, whatever
          // the step's verb.
          gauge_->update();
          gauge_->draw();
          render::writePng(gauge_->frame(), png);
        }
      } catch (const ScenarioError&) {
        throw;
      } catch (const std::exception& e) {
        error(e.what());
      }
    }
    return 0;
  }

 private:
  [[noreturn]] void error(const std::string& message) const {
    throw ScenarioError(path_ + ":" + std::to_string(line_) + ": " + message);
  }

  host::Module& current() const {
    if (gauge_ == nullptr) error("no gauge loaded yet (start with \"gauge FILE.gau\")");
    return *gauge_;
  }
  // Absolute paths pass through. For a gauge, a file present under --gauges wins. Everything else
  // is taken from the scenario's folder, not the working folder, e.g. scenario tests/a.txt and
  // x.png gives tests/x.png.
  std::string resolve(const std::string& file, bool gauge) const {
    if (fs::path(file).is_absolute()) return file;
    if (gauge && !options_.gaugesDir.empty() && fs::exists(fs::path(options_.gaugesDir) / file))
      return (fs::path(options_.gaugesDir) / file).string();
    return (fs::path(path_).parent_path() / file).string();
  }

  void printNewEvents() {
    const auto& events = simulator_->events();
    // printed_ is a cursor of its own, apart from expected_, so each event is printed once however
    // expectations consume it.
    for (; printed_ < events.size(); ++printed_) out_ << "  " << host::FormatEvent(events[printed_]) << "\n";
    for (const auto& m : modules_) {
      // operator[] starts a module not seen before at zero notes shown.
      size_t& shown = notesShown_[m.get()];
      for (; shown < m->notes().size(); ++shown) out_ << "  note: " << m->notes()[shown] << "\n";
    }
  }

  // `expect image FILE.png [TOLERANCE]`: the current gauge as last drawn against the picture.
  // A mismatch leaves FILE.actual.png and FILE.diff.png beside FILE.png; once the gauge matches
  // again (or the picture is rewritten) they are taken away, so what lies there is always news.
  bool expectImage(const ScenarioStep& s) {
    const render::Image& frame = current().frame();
    const std::string stored = resolve(s.file, false);
    // replace_extension() with no argument drops the extension, so shots/a.png gives
    // shots/a.actual.png and shots/a.diff.png.
    const fs::path base = fs::path(stored).replace_extension();
    const std::string actual = base.string() + ".actual.png", difference = base.string() + ".diff.png";
    const auto removeOldMismatch = [&] {
      for (const std::string& old : {actual, difference}) {
        std::error_code ec;
        if (fs::remove(old, ec); ec) out_ << "  note: cannot remove " << old << ": " << ec.message() << "\n";
      }
    };
    // With --update-images the picture is rewritten and never compared, so this expectation
    // passes.
    if (options_.updateImages) {
      render::replacePng(frame, stored);
      out_ << "  wrote " << stored << "\n";
      removeOldMismatch();
      return true;
    }
    std::error_code ec;
    // A missing picture is a failed expectation; an unreadable one below is an error instead.
    if (!fs::exists(stored, ec))
      return fail("image " + s.file + ", but " + stored + " does not exist (--update-images writes it)");
    render::Image expected;
    try {
      expected = render::readPng(stored);
    } catch (const std::exception& e) {
      error(e.what());
    }
    const render::Comparison c = render::compareImages(expected, frame);
    // A match needs the same size and at most `tolerance` differing pixels; e.g. tolerance 5 with
    // 3 differing passes but still reports the 3.
    if (c.sameSize && c.differing <= static_cast<uint64_t>(s.tolerance)) {
      if (c.differing > 0) out_ << "  " << c.differing << " pixels differ (tolerance " << s.tolerance << ")\n";
      removeOldMismatch();
      return true;
    }
    // Both mismatch files are written before the failure is reported.
    render::replacePng(frame, actual);
    render::replacePng(c.difference, difference);
    std::string what = "image " + s.file + ", but ";
    if (!c.sameSize)
      what += "the gauge is " + std::to_string(frame.width) + " x " + std::to_string(frame.height) + " pixels, the picture " +
              std::to_string(expected.width) + " x " + std::to_string(expected.height) + "; ";
    what += std::to_string(c.differing) + " pixel" + (c.differing == 1 ? "" : "s") + " differ";
    if (s.tolerance > 0) what += " (tolerance " + std::to_string(s.tolerance) + ")";
    return fail(what + "; wrote " + actual + " and " + difference);
  }

  bool fail(const std::string& what) {
    out_ << path_ << ":" << line_ << ": expectation failed: " << what << "\n";
    return false;
  }

  // Events are consumed in order from expected_; nullptr once every event sent so far has been
  // matched.
  const host::Event* nextExpected() {
    const auto& events = simulator_->events();
    return expected_ < events.size() ? &events[expected_] : nullptr;
  }

  // Expected and shown values match when they are equal, or both not a number.
  static bool Same(double expected, double actual) { return expected == actual || (std::isnan(expected) && std::isnan(actual)); }

  bool expect(const ScenarioStep& s) {
    const std::vector<std::string>& w = s.words;
    using V = ScenarioStep::Verb;
    switch (s.verb) {
      case V::ExpectKey: {
        const host::Event* e = nextExpected();
        if (e == nullptr) return fail("key " + w[2] + " " + w[3] + ", but no further event was sent");
        if (e->kind != host::Event::Kind::Key || e->id != s.id || e->value != s.value)
          return fail("key " + w[2] + " " + w[3] + ", but the next event is: " + host::FormatEvent(*e));
        // Only a matching event moves the cursor; on a failure the run ends anyway.
        ++expected_;
        return true;
      }
      case V::ExpectSound: {
        const host::Event* e = nextExpected();
        if (e == nullptr) return fail("sound " + w[2] + ", but no further event happened");
        if (e->kind != host::Event::Kind::Sound || e->id != s.id)
          return fail("sound " + w[2] + ", but the next event is: " + host::FormatEvent(*e));
        ++expected_;
        return true;
      }
      // Checks that every event so far was consumed; the cursor does not move.
      case V::ExpectNothing:
        if (const host::Event* e = nextExpected()) return fail("nothing, but got: " + host::FormatEvent(*e));
        return true;
      case V::ExpectVariable: {
        // Compared exactly (NaN equal to NaN), with no tolerance.
        const double actual = simulator_->variable(s.id);
        if (!Same(s.real, actual)) return fail("variable " + w[2] + " = " + w[3] + ", but it is " + FormatReal(actual));
        return true;
      }
      case V::ExpectPicture: {
        // ELEMENT of the current gauge, or GAUGE/ELEMENT naming a loaded gauge by its file name
        // (without .gau) or its gauge name.
        host::Module* gauge = w[2].find('/') != std::string::npos ? &loaded(s.gauge) : &current();
        const auto elements = gauge->elements();
        // An index outside the gauge's element tree is an error that ends the run, not a failed
        // expectation.
        if (static_cast<size_t>(s.element) >= elements.size())
          error("element number " + std::to_string(s.element) + " is not in the tree of " + gauge->deliverable() + " (it has " +
                std::to_string(elements.size()) + ")");
        const double shown = gauge->shownValue(elements[static_cast<size_t>(s.element)].address);
        if (!Same(s.real, shown)) return fail("element " + w[2] + " shows " + w[3] + ", but it shows " + FormatReal(shown));
        return true;
      }
      case V::ExpectImage:
        return expectImage(s);
      // Verbs that step() handles itself never get here; any other verb passes.
      default:
        return true;
    }
  }

  // The loaded gauge called `name` (its file name without .gau, or its gauge name); of several,
  // the one loaded last.
  host::Module& loaded(const std::string& name) const {
    host::Module* found = nullptr;
    std::string names;
    // No break: when several modules match, the one loaded last wins, and the loop also collects
    // every file name for the error message.
    for (const auto& m : modules_) {
      if (m->deliverable() == name || m->gaugeName() == name) found = m.get();
      names += (names.empty() ? "" : ", ") + m->deliverable();
    }
    if (found == nullptr) error("no loaded gauge is called \"" + name + "\"" + (names.empty() ? " (none is loaded)" : " (loaded: " + names + ")"));
    return *found;
  }

  // The folders a `gauge` line looks in, in order: --gauges, then the scenario's own folder.
  std::vector<std::string> gaugeFolders() const {
    // Used only to list where a missing module was looked for; the order matches resolve().
    std::vector<std::string> folders;
    if (!options_.gaugesDir.empty()) folders.push_back(options_.gaugesDir);
    const std::string beside = fs::path(path_).parent_path().string();
    folders.push_back(beside.empty() ? "." : beside);
    return folders;
  }

  // What the loaded gauges hold, as a panel counts it (see panel::Panel::memoryUsed).
  uint64_t memoryUsed() const {
    uint64_t total = 0;
    // Module memory plus its frame, e.g. a 200 x 100 frame adds 20000 times sizeof(render::Rgba).
    for (const auto& m : modules_) total += m->memoryUsed() + m->frame().pixels.size() * sizeof(render::Rgba);
    return total;
  }

  void loadGauge(const std::string& file) {
    // The budget is shown in whole MB, rounded down by the shift.
    const std::string overBudget = "the gauges loaded would hold more than the memory budget of " +
                                   std::to_string(options_.memoryBudget >> 20) + " MB";
    // Refused up front at or over the budget; after loading, only going strictly over the budget
    // is refused.
    if (memoryUsed() >= options_.memoryBudget) error(overBudget);
    host::ModuleOptions options;
    options.simulator = simulator_;
    options.hostMemoryLimit = options_.moduleMemory;
    const std::string path = resolve(file, true);
    std::error_code ec;
    // Only relative names are checked here; a missing absolute path is left to Module::Load, whose
    // error is reported at this line.
    if (!fs::path(file).is_absolute() && !fs::exists(path, ec)) {
      std::string searched;
      for (const std::string& folder : gaugeFolders()) searched += (searched.empty() ? "" : ", ") + folder;
      error("no module " + file + " in " + searched + (options_.gaugesDir.empty() ? " (give --gauges DIR to look in a folder of modules first)" : ""));
    }
    try {
      // Every module draws its machine from the one pool, as gauges do on a panel.
      options.machine = machines_.get();
      modules_.push_back(host::Module::Load(path, options));
    } catch (const std::exception& e) {
      error(e.what());
    }
    // The new module becomes current and is started before the budget check, so what start
    // produces is counted.
    gauge_ = modules_.back().get();
    gauge_->start();
    if (memoryUsed() > options_.memoryBudget) {
      // Going over the budget unloads the new module, and the previously loaded one becomes
      // current again.
      modules_.pop_back();
      gauge_ = modules_.empty() ? nullptr : modules_.back().get();
      error(overBudget);
    }
  }

  bool step(const ScenarioStep& s) {
    using V = ScenarioStep::Verb;
    out_ << line_ << ": " << s.text << "\n";
    switch (s.verb) {
      case V::Gauge:
        loadGauge(s.file);
        break;
      case V::Use:
        gauge_ = &loaded(s.gauge);
        break;
      case V::Set:
        simulator_->setVariable(s.id, s.real);
        break;
      case V::Click: {
        host::Module& m = current();
        // A gauge with no mouse areas is an error, but a click that hits no area only prints the
        // areas it missed and the run goes on.
        if (!m.mouseAreasRegistered()) error(m.deliverable() + " has no mouse areas");
        if (!m.gesture(s.x, s.ys)) out_ << "  " << host::MissedAreas(m, s.x, s.ys[0]);
        break;
      }
      case V::Update:
        current().update();
        current().draw();
        break;
      case V::Render: {
        host::Module& m = current();
        m.update();
        m.draw();
        // Resolved against the scenario's folder, never the --gauges folder.
        const std::string png = resolve(s.file, false);
        render::writePng(m.frame(), png);
        out_ << "  wrote " << png << "\n";
        break;
      }
      default:
        // Every verb not handled above is an expectation; only these can fail without throwing.
        return expect(s);
    }
    return true;
  }

  std::string path_;
  ScenarioOptions options_;
  std::ostream& out_;
  std::shared_ptr<host::Simulator> simulator_;
  host::MachinePool machines_;  // the gauges share machines, as on a panel
  std::vector<std::unique_ptr<host::Module>> modules_;
  // Points into modules_ and is not owned; it is null until the first gauge loads.
  host::Module* gauge_ = nullptr;
  int line_ = 0;
  // How many simulator events have been printed.
  size_t printed_ = 0;
  // How many simulator events expectations have consumed.
  size_t expected_ = 0;
  // Per module, how many of its notes have already been printed.
  std::map<const host::Module*, size_t> notesShown_;
};

}  // namespace

int RunScenario(const std::string& path, const ScenarioOptions& options, std::ostream& out) {
  // Returns 0 or 1; usage faults and step errors arrive as exceptions.
  return Scenario(path, options, out).run();
}

}  // namespace cli
