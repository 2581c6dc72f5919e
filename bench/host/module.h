// A gauge module loaded into a guest machine (its own, or one it shares with other modules at
// bases of their own), and the host services it is driven with.
//
// Loading parses the PE file, maps it, applies base relocations, binds imports to the bench's
// Win32 stubs, calls the entry routine for process attach, reads `Linkage` and the GaugeHeader,
// and writes the address of the bench's HostServiceTable into word 1 of `ImportTable`. The
// lifecycle calls then run the module's own routines, which call back into the host services
// implemented here: element install/update/draw/kill, mouse areas, KeyEvents.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "render/image.h"
#include "machine.h"
#include "pe/pe.h"
#include "simulator.h"
#include "win32_host.h"


namespace host {

// A file the bench cannot load as a gauge module; the message is one line.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "StaticImage", "Needle", "Slider", "Icon", or "unknown".
const char* ElementKindName(uint32_t kind);

// Calls counted by name; looked up by any string without making one.
using CallCounts = std::map<std::string, uint64_t, std::less<>>;
uint64_t Count(CallCounts& counts, std::string_view name);  // adds one, returns the new count

// One call the module made into the host, for traces and tests.
struct ServiceCall {
  std::string_view name;  // the service's own name, a literal
  guest::CallArgs args;
};

// A host-side view of one Element of the installed tree.
struct ElementView {
  uint32_t address = 0;
  uint32_t kind = 0;
  int depth = 0;
  uint32_t resourceId = 0;
  int32_t x = 0, y = 0, pivotX = 0, pivotY = 0;
  uint32_t drawFlags = 0;
  uint32_t children = 0, failures = 0, gaugeHeader = 0;
};

// A mouse area as the host registered it: its box in gauge pixels.
struct MouseAreaView {
  uint32_t address = 0;
  uint32_t kind = 0;
  int depth = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;  // absolute, gauge pixels
  int32_t cursor = -1;
  uint32_t helpId = 0, mouseFlags = 0, handler = 0;
};

// The message for a press at (x, y) that hit no mouse area: the point, and the gauge's areas as
// boxes in gauge pixels (the first kAreasNamed of them), so the next try can aim. One line.
class Module;
constexpr size_t kAreasNamed = 32;
std::string MissedAreas(const Module& module, int32_t x, int32_t y);

// Host memory a module may make the bench spend on its behalf (sound buffers, decoded bitmaps):
// beyond it, the host service asking for more ends the call with a guest fault.
constexpr uint64_t kDefaultHostMemoryLimit = uint64_t{64} << 20;

// Entries kept in the per-module call logs (HostServiceTable calls, Win32 calls): the latest ones.
constexpr size_t kCallLogEntries = 4096;

struct ModuleOptions {
  std::optional<uint32_t> loadBase;  // default: the image's preferred base
  uint64_t budget = guest::Machine::kDefaultBudget;
  uint64_t hostMemoryLimit = kDefaultHostMemoryLimit;
  std::shared_ptr<Simulator> simulator;  // shared by the gauges of one panel; made if null
  // The guest machine the module is loaded into: the gauges of one panel share one, each module
  // at a base of its own (its preferred one when free, else relocated). Made if null.
  std::shared_ptr<guest::Machine> machine;
};

// A loaded module; it is also what the emulated Win32 entry points it imports see of it.
class Module final : public win32::Host {
 public:
  static std::unique_ptr<Module> Load(const std::string& path, ModuleOptions options = {});
  ~Module() override;

  // Facts.
  const std::string& path() const { return path_; }
  const std::string& deliverable() const { return deliverable_; }  // file name without .gau
  const pe::Image& image() const override { return image_; }
  guest::Machine& machine() override { return *machine_; }
  std::shared_ptr<guest::Machine> sharedMachine() const { return machine_; }
  Simulator& simulator() { return *simulator_; }
  std::shared_ptr<Simulator> sharedSimulator() const { return simulator_; }
  uint32_t base() const override { return base_; }
  uint32_t linkage() const { return linkage_; }
  uint32_t gaugeHeader() const { return header_; }
  uint32_t importTable() const { return importTable_; }
  uint32_t serviceTable() const { return serviceTable_; }
  std::string gaugeName() const;
  uint32_t headerWord(unsigned word) const;
  uint32_t rootElement() const;  // the value of the module variable `rootElement`
  // A readable name for a guest routine: its COFF symbol (demangled) when the file has one.
  std::string routineName(uint32_t address) const;
  std::optional<uint32_t> symbolAddress(std::string_view name) const;

  // Lifecycle, as the host drives it. Each runs the module's routine under the budget and
  // throws guest::Fault (or std::runtime_error from a host service) on failure.
  int32_t query();
  void install();
  void initialize();
  void update();
  void generate(uint32_t word);
  void draw();
  void kill();
  bool installed() const { return installed_; }
  // Install, initialise, update and draw: what the host does before a gauge first shows.
  void start();

  // The last frame HostDrawElements composed (the root image's size, see-through black).
  const render::Image& frame() const { return frame_; }
  // What changed in the frame since the last call: `whole` when the frame is new or changed size,
  // otherwise rectangles of the frame that hold every pixel the draws since then changed (none
  // when every draw put the same pictures in the same places).
  struct FrameDamage {
    bool whole = false;
    std::vector<render::Rect> parts;
  };
  FrameDamage takeDamage();
  // The value an Element shows: its callback's result or its `value`, as of the last update
  // (for a Slider, axis 0 is x and axis 1 is y).
  double shownValue(uint32_t element, int axis = 0) const;

  // Calls an update callback or a mouse handler directly, as the host would.
  double callUpdateCallback(uint32_t callback, uint32_t variableAddress);
  uint32_t callMouseHandler(uint32_t handler, int32_t x, int32_t y, uint32_t word = 0);

  // Mouse areas, between HostRegisterMouseAreas and HostUnregisterMouseAreas.
  bool mouseAreasRegistered() const { return mouseRegistered_; }
  const std::vector<MouseAreaView>& mouseAreas() const { return mouseAreas_; }
  // Pointer gestures in gauge pixels. A press calls the handler of the area under it; a drag
  // area also gets every move while the button is held, wherever the pointer is. Returns false
  // when the press hit no area.
  bool press(int32_t x, int32_t y);
  void move(int32_t x, int32_t y);
  void release(int32_t x, int32_t y);
  // A press at (x, ys[0]), moves through the other heights, a release at the last: a click when
  // there is one height. Returns false when the press hit no area.
  bool gesture(int32_t x, const std::vector<int32_t>& ys);
  const MouseAreaView* areaAt(int32_t x, int32_t y) const;

  // The element tree, read from guest memory (pre-order, depth-first).
  std::vector<ElementView> elements() const;

  // Instruments. The service call log keeps the latest kCallLogEntries calls.
  std::deque<ServiceCall>& serviceCalls() { return calls_; }
  uint64_t lastInstructions() const { return lastInstructions_; }
  CallCounts& apiCalls() { return apiCalls_; }

  // Host memory spent for the module, against its limit. charge() throws a guest fault naming
  // what asked for it (blamed on the routine running) when the limit would be passed.
  uint64_t hostMemoryUsed() const { return hostMemory_; }
  // What the module holds, as the panel's memory budget counts it: its mapped image and other
  // guest ranges, its guest heap records, the host memory charged to it (decoded bitmaps, sound
  // buffers) and its last frame.
  uint64_t memoryUsed() const;
  uint64_t hostMemoryLimit() const { return hostMemoryLimit_; }
  void chargeHostMemory(uint64_t bytes, const std::string& what) override;
  void releaseHostMemory(uint64_t bytes) override { hostMemory_ -= std::min(bytes, hostMemory_); }
  // A guest fault blamed on the routine the host is running, at the return address of the host
  // call being served (noted by each trap as it starts), for a host service refusing the call.
  [[noreturn]] void refuse(guest::FaultKind kind, const std::string& detail) const;
  void noteTrap(const guest::TrapCall& call) override { callerPc_ = call.returnAddress(); }

  // Resources of the module file.
  std::optional<std::span<const uint8_t>> resource(const pe::ResName& type, const pe::ResName& name) const;
  // Decoded once per module and shared by every element showing it; throws naming the id if absent.
  const render::Image& bitmap(uint32_t resourceId) { return *sharedBitmap(resourceId); }
  std::shared_ptr<const render::Image> sharedBitmap(uint32_t resourceId);

  // For the Win32 stubs: per-module state they keep (resource handles, DirectSound objects).
  win32::State& win32() override { return *win32_; }
  // Counted in apiCalls().
  void countCall(std::string_view name) override { Count(apiCalls_, name); }
  // Logged as a sound Event of this module in the simulator's event log.
  void playSound(uint16_t resourceId, std::vector<uint8_t> format, std::vector<uint8_t> samples) override;

  // Whether the entry routine kept the instance handle it was given: some writable word of the
  // module, other than an address the loader relocated, holds it. A module that does not cannot
  // find its own resources through the resource functions (its sounds, for one).
  bool keepsInstanceHandle() const override;

  // Notes on what the module did that explains a missing result (a sound looked up under another
  // module's handle, say): each said once, in order, for the commands to print.
  void note(const std::string& text) override;
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  Module() = default;
  struct Loaded {  // host-side state of one installed Element
    uint32_t kind = 0;
    std::vector<std::shared_ptr<const render::Image>> pictures;  // one for most kinds; pictureCount for Icons
    std::vector<uint32_t> imageRecords;     // guest ImageRecords, parallel to pictures
    uint32_t pictureTable = 0;              // Icons: guest table of ImageRecord addresses
    double shown[2] = {0.0, 0.0};           // shown values (Slider: x and y axis)
  };

  // One picture put on the frame by HostDrawElements; the frame is the list drawn in order.
  struct Draw {
    std::shared_ptr<const render::Image> picture;  // held, so that an equal pointer is the same picture
    int x = 0, y = 0, pivotX = 0, pivotY = 0;
    bool rotated = false;
    double angle = 0;
    render::Rect area = {};  // the frame pixels it may change
    friend bool operator==(const Draw&, const Draw&) = default;
  };

  void map(std::optional<uint32_t> requested);
  void bindImports();
  void buildServiceTable();
  uint32_t run(const std::string& routine, uint32_t address, std::vector<uint32_t> args);
  guest::CallResult call(uint32_t address, std::span<const uint32_t> args, const guest::RoutineName& routine, bool returnsDouble = false);
  void addService(unsigned slot, const char* name, unsigned args, guest::TrapHandler handler, guest::Machine::TrapKind kind);
  std::vector<ElementView> tree(uint32_t root) const;  // pre-order, checked for cycles and depth
  void walk(uint32_t element, int depth, std::vector<ElementView>& out, std::vector<uint32_t>& seen) const;
  ElementView readElement(uint32_t address, int depth) const;

  // Host services.
  uint32_t serviceQuery(uint32_t root);
  void serviceInstall(uint32_t root, uint32_t moduleHandle);
  void serviceInit(uint32_t root);
  void serviceUpdate(uint32_t root);
  void serviceGenerate(uint32_t root, uint32_t word);
  void serviceDraw(uint32_t root);
  void drawFrame(std::vector<Draw> draws, int width, int height);
  void serviceKill(uint32_t root);
  void serviceInstallMouseAreas(uint32_t list, uint32_t header, uint32_t sizePair);
  void serviceRegisterMouseAreas(uint32_t list, uint32_t header);
  void serviceUnregisterMouseAreas(uint32_t list, uint32_t header);
  void serviceSendKeyEvent(uint32_t id, int32_t value);
  std::vector<MouseAreaView> readMouseAreas(uint32_t list) const;
  void updateVariable(uint32_t variableAddress);
  double shownFor(uint32_t variableAddress, uint32_t callback);

  std::string path_, deliverable_;
  pe::Image image_;
  std::shared_ptr<guest::Machine> machine_;
  uint64_t budget_ = guest::Machine::kDefaultBudget;
  std::shared_ptr<Simulator> simulator_;
  uint32_t base_ = 0, linkage_ = 0, importTable_ = 0, header_ = 0, serviceTable_ = 0;
  bool installed_ = false;
  std::map<uint32_t, Loaded> loaded_;
  render::Image frame_;
  std::vector<Draw> drawn_;  // what the frame shows, when framed_
  bool framed_ = false;
  FrameDamage damage_;
  std::deque<ServiceCall> calls_;
  std::map<uint32_t, std::shared_ptr<const render::Image>> bitmaps_;  // decoded, by resource id
  uint64_t hostMemory_ = 0, hostMemoryLimit_ = kDefaultHostMemoryLimit;
  const guest::RoutineName* routine_ = nullptr;  // the guest routine the host is running, for faults
  uint32_t callerPc_ = 0;                 // return address of the host call being served
  int serviceDepth_ = 0;                  // host services running, nested through guest code
  bool walkingTree_ = false;              // HostUpdateElements is calling the elements' callbacks
  uint64_t lastInstructions_ = 0;
  CallCounts apiCalls_;
  uint32_t mouseList_ = 0;
  bool mouseRegistered_ = false;
  std::vector<MouseAreaView> mouseAreas_;
  std::optional<MouseAreaView> dragging_;
  std::unique_ptr<win32::State> win32_;
  std::vector<std::string> notes_;
};

}  // namespace host
