/*
 * Loads a 32-bit gauge DLL into a guest machine and drives it. Load parses the PE image, maps it
 * page by page with relocations and section protections applied, binds each import to a Win32
 * trap, fills a HostServiceTable of traps, runs the entry routine, then locates `Linkage` and the
 * GaugeHeader. Lifecycle methods read routine addresses from the GaugeHeader and run them through
 * call, which makes this module the machine's owner and sets its budget for that call. Host
 * services use routine_ and callerPc_ so that refuse can blame the running guest routine, and
 * serviceDepth_ bounds nesting. Decoded bitmaps come from a process-wide cache keyed by their
 * bytes and are charged against the module's host memory limit.
 */
#include "module.h"

#include <cxxabi.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "layout.h"
#include "win32.h"
#include "words.h"

namespace host {
namespace {

// The reason code Windows passes to a DLL entry routine on process attach.
constexpr uint32_t kDllProcessAttach = 1;
// The resource type id of bitmap resources (RT_BITMAP).
constexpr uint16_t kBitmapType = 2;
// Host services running at once, nested through guest code (an update callback calling a host
// service that calls callbacks again...). Real gauges nest two deep.
constexpr int kMaxServiceDepth = 8;

using text::HexNumber;

// Makes a module the machine's current owner for a scope (see guest::Machine::setOwner).
struct OwnerScope {
  // setOwner returns the previous owner, which outer keeps so the destructor can put it back;
  // nested scopes unwind in order, including scopes for other modules sharing the machine.
  OwnerScope(guest::Machine& machine, const void* owner) : machine(machine), outer(machine.setOwner(owner)) {}
  ~OwnerScope() { machine.setOwner(outer); }
  guest::Machine& machine;
  const void* outer;
};

// The name of a COFF symbol as people write it: stdcall suffix and C underscore dropped, C++
// names demangled without return type, parameters or anonymous namespace.
std::string PlainSymbolName(std::string name) {
  // Cuts the stdcall byte count, so `_Draw@8` becomes `_Draw`. An '@' at index 0 is left alone.
  if (auto at = name.rfind('@'); at != std::string::npos && at > 0) name.resize(at);
  // Strips one underscore: `_Draw` gives `Draw`, and a doubly underscored Itanium name such as
  // `__ZN3foo4drawEv` reaches the demangler as `_ZN3foo4drawEv`.
  if (!name.empty() && name[0] == '_') name.erase(0, 1);
  int status = 0;
  char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  // Names that do not demangle, such as plain C names, come back stripped only of suffix and
  // underscore.
  if (status != 0 || demangled == nullptr) return name;
  std::string d = demangled;
  std::free(demangled);
  // 23 is the length of "(anonymous namespace)::". The loop removes every occurrence, nested ones
  // included.
  for (size_t at; (at = d.find("(anonymous namespace)::")) != std::string::npos;) d.erase(at, 23);
  // Drop the parameter list: the parenthesis matching the final one.
  if (!d.empty() && d.back() == ')') {
    // Scanning backwards, depth counts unmatched ')'. The '(' that brings it back to zero opens
    // the outer list, so `f(void (*)(int))` is cut to `f`, not at an inner parenthesis.
    int depth = 0;
    for (size_t i = d.size(); i-- > 0;) {
      if (d[i] == ')') ++depth;
      if (d[i] == '(' && --depth == 0) {
        d.resize(i);
        break;
      }
    }
  }
  // Drop a return type: everything up to the last space outside template brackets.
  int angle = 0;
  // start ends just past the last space at template depth zero: `int foo::bar<a, b>` keeps
  // `foo::bar<a, b>`, because the space after the comma lies inside the brackets.
  size_t start = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] == '<') ++angle;
    if (d[i] == '>') --angle;
    if (d[i] == ' ' && angle == 0) start = i + 1;
  }
  d.erase(0, start);
  return d;
}

// Returns the first external (class 2) or static (class 3) COFF symbol whose section-relative
// value lands exactly on rva. Section numbers are 1-based; zero or negative ones (undefined,
// absolute, debug) are skipped, as are dot names such as section symbols. The search is linear
// over all symbols.
const pe::Symbol* SymbolAt(const pe::Image& image, uint32_t rva) {
  for (const pe::Symbol& s : image.symbols) {
    if (s.section <= 0 || static_cast<size_t>(s.section) > image.sections.size()) continue;
    if (s.storageClass != 2 && s.storageClass != 3) continue;
    if (s.name.empty() || s.name[0] == '.') continue;
    if (image.sections[s.section - 1].virtualAddress + s.value == rva) return &s;
  }
  return nullptr;
}

// A bitmap resource decoded, shared by every module showing the same bytes (a panel listing one
// gauge many times decodes its pictures once). Kept only while some module holds it.
std::shared_ptr<const render::Image> DecodedBitmap(std::span<const uint8_t> dib) {
  // Hash and length pick a cache entry, and its saved bytes are compared in full before reuse. A
  // hash collision therefore only means a fresh decode, whose image then replaces the entry.
  struct Key {
    uint64_t hash;
    size_t size;
    auto operator<=>(const Key&) const = default;
  };
  // Function-local statics, so there is one cache per process; every access to the map happens
  // under the mutex.
  static std::mutex mutex;
  static std::map<Key, std::pair<std::vector<uint8_t>, std::weak_ptr<const render::Image>>> cache;
  // These are the 64-bit FNV-1a offset basis and prime. The hash only selects the entry.
  uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
  for (const uint8_t b : dib) hash = (hash ^ b) * 0x100000001B3u;
  const Key key{hash, dib.size()};
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) {
      // lock() yields null once no module holds the image. Equal sizes in the key mean std::equal
      // reads no further than the stored copy.
      if (auto image = it->second.second.lock(); image && std::equal(dib.begin(), dib.end(), it->second.first.begin()))
        return image;
    }
  }
  // Decoding runs outside the lock. Two threads decoding the same bytes both succeed, and the
  // later store wins the entry.
  auto image = std::make_shared<const render::Image>(render::decodeDib(dib));
  const std::lock_guard<std::mutex> lock(mutex);
  // Expired entries are swept on each insert, so the map keeps bytes only for images some module
  // still holds, plus the new one.
  std::erase_if(cache, [](const auto& entry) { return entry.second.second.expired(); });
  cache[key] = {std::vector<uint8_t>(dib.begin(), dib.end()), image};
  return image;
}

}  // namespace

// Addresses below base_ would wrap in `address - base_`, so they skip the symbol lookup and get
// the plain form.
std::string Module::routineName(uint32_t address) const {
  if (address >= base_) {
    if (const pe::Symbol* s = SymbolAt(image_, address - base_)) return PlainSymbolName(s->name) + " at " + HexNumber(address);
  }
  return "routine at " + HexNumber(address);
}

// Compares only the last `::` component, so `draw` finds `gauge::draw`, and the first match in
// table order wins. Unlike SymbolAt, this does not filter by storage class or dot names.
std::optional<uint32_t> Module::symbolAddress(std::string_view name) const {
  for (const pe::Symbol& s : image_.symbols) {
    if (s.section <= 0 || static_cast<size_t>(s.section) > image_.sections.size()) continue;
    std::string plain = PlainSymbolName(s.name);
    if (auto colons = plain.rfind("::"); colons != std::string::npos) plain.erase(0, colons + 2);
    if (plain == name) return base_ + image_.sections[s.section - 1].virtualAddress + s.value;
  }
  return std::nullopt;
}

std::unique_ptr<Module> Module::Load(const std::string& path, ModuleOptions options) {
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<Module> m(new Module());
  m->path_ = path;
  // stem drops the directory and the last extension: `panels/fuel.gau` gives `fuel`.
  m->deliverable_ = std::filesystem::path(path).stem().string();
  try {
    m->image_ = pe::load(path);  // its errors name the path
  } catch (const pe::Error& e) {
    throw LoadError(e.what());
  }
  // 0x14C is IMAGE_FILE_MACHINE_I386.
  if (m->image_.machine != 0x14C) throw LoadError(path + ": not an i386 image");
  if (!m->image_.isDll()) throw LoadError(path + ": not a DLL");
  // A null option gets a fresh simulator or machine, so a module loaded on its own shares neither.
  m->simulator_ = options.simulator ? options.simulator : std::make_shared<Simulator>();
  m->hostMemoryLimit_ = options.hostMemoryLimit;
  m->win32_ = std::make_unique<win32::State>();
  m->budget_ = options.budget;
  try {
    // A failure while making the machine becomes a LoadError naming the path.
    m->machine_ = options.machine ? options.machine : std::make_shared<guest::Machine>();
  } catch (const std::exception& e) {
    throw LoadError(path + ": " + e.what());
  }
  // Covers map, bindImports, buildServiceTable and the reads below, so what they create is
  // recorded under this module. On a throw, owner is destroyed before m, restoring the outer
  // owner, and then ~Module drops this module's records.
  const OwnerScope owner(*m->machine_, m.get());
  try {
    // The order matters: bindImports writes into the mapped image, and buildServiceTable sets
    // serviceTable_, which is written into `ImportTable` further down.
    m->map(options.loadBase);
    m->bindImports();
    m->buildServiceTable();
  } catch (const LoadError&) {
    throw;
  } catch (const std::exception& e) {
    throw LoadError(path + ": " + e.what());
  }

  // Windows calls the entry routine for process attach with the instance handle.
  if (m->image_.entryRva != 0) {
    // The arguments are the instance handle (the load base, which keepsInstanceHandle later looks
    // for), the reason and a zero reserved word.
    const uint32_t ok = m->run("module entry routine", m->base_ + m->image_.entryRva,
                               {m->base_, kDllProcessAttach, 0});
    if (ok == 0) throw LoadError(path + ": the entry routine reported failure on process attach");
  }

  const pe::Export* linkage = m->image_.findExport("Linkage");
  const pe::Export* imports = m->image_.findExport("ImportTable");
  if (linkage == nullptr) throw LoadError(path + ": no `Linkage` export; not a gauge module");
  if (imports == nullptr) throw LoadError(path + ": no `ImportTable` export; not a gauge module");
  m->linkage_ = m->base_ + linkage->rva;
  m->importTable_ = m->base_ + imports->rva;
  try {
    // The gauge-list word of `Linkage` holds the GaugeHeader address.
    m->header_ = m->machine_->read32(Word(m->linkage_, layout::linkage::gaugeList));
    if (m->header_ == 0) throw LoadError(path + ": `Linkage` lists no gauge");
    // The value is discarded. A header running past readable memory throws here and becomes a
    // LoadError, rather than failing in a later lifecycle call.
    m->machine_->read32(Word(m->header_, layout::gauge_header::words - 1));
    // Hands the gauge the address of the bench's service table, through which its routines reach
    // the host services.
    m->machine_->write32(Word(m->importTable_, layout::import_table::serviceTable), m->serviceTable_);
  } catch (const LoadError&) {
    throw;
  } catch (const std::exception& e) {
    throw LoadError(path + ": unreadable `Linkage` or GaugeHeader: " + e.what());
  }
  return m;
}

Module::~Module() {
  // The module's image, traps and heap records leave the machine; the others sharing it go on.
  if (machine_ != nullptr) machine_->dropOwner(this);
}

// Decoded bitmaps count through hostMemory_, which sharedBitmap charges; frame pixels are counted
// separately.
uint64_t Module::memoryUsed() const {
  return machine_->reservedBytes(this) + machine_->heapBytes(this) + hostMemory_ +
         frame_.pixels.size() * sizeof(render::Rgba);
}

void Module::map(std::optional<uint32_t> requested) {
  // Rounds up to whole 4 KiB pages, so a sizeOfImage of 0x2345 maps 0x3000 bytes. A size within
  // 0xFFF of 4 GiB wraps to 0 and is refused just below.
  const uint32_t size = (image_.sizeOfImage + 0xFFF) & ~0xFFFu;
  const uint32_t wanted = requested.value_or(image_.imageBase);
  // Bases must sit on a 64 KiB boundary, the granularity at which Windows places DLLs.
  if (size == 0 || (wanted & 0xFFFF) != 0) throw LoadError(path_ + ": bad image size or base");
  try {
    base_ = machine_->reserve(size, wanted);
  } catch (const std::runtime_error&) {
    throw LoadError(path_ + ": image of " + HexNumber(size) + " bytes does not fit the guest address space");
  }
  // reserve may place the image elsewhere when `wanted` is taken. That is accepted only when the
  // caller did not ask for a specific base.
  if (requested && base_ != *requested)
    throw LoadError(path_ + ": image at " + HexNumber(*requested) + " (" + HexNumber(size) + " bytes) does not fit the guest address space");
  std::vector<uint8_t> bytes = image_.layout();
  bytes.resize(size);
  // Base relocations: every HIGHLOW word moves by the distance from the preferred base.
  const uint32_t delta = base_ - image_.imageBase;
  if (delta != 0) {
    for (const pe::Relocation& r : image_.relocations) {
      // Type 3 is IMAGE_REL_BASED_HIGHLOW. Other types, such as absolute padding entries, are
      // skipped.
      if (r.type != 3) continue;
      // bytes was padded to size, which is at least sizeOfImage, so passing this check keeps the
      // memcpy inside bytes.
      if (static_cast<uint64_t>(r.rva) + 4 > image_.sizeOfImage) throw LoadError(path_ + ": relocation outside the image at RVA " + HexNumber(r.rva));
      uint32_t v;
      std::memcpy(&v, bytes.data() + r.rva, 4);
      v += delta;
      std::memcpy(bytes.data() + r.rva, &v, 4);
    }
  }
  // Page protections as the sections ask, so stray writes to code or constants fault: each run of
  // pages alike is one mapping, filled as it is made.
  std::vector<uint32_t> perms(size / 0x1000, UC_PROT_READ);
  for (const pe::Section& s : image_.sections) {
    const uint32_t start = s.virtualAddress & ~0xFFFu;
    // Uses the larger of the virtual and raw sizes, widened to page bounds. Sections reaching past
    // the image are skipped, and where sections share a page, the later one's protection wins.
    const uint32_t length = ((s.virtualAddress + std::max(s.virtualSize, s.rawSize) + 0xFFF) & ~0xFFFu) - start;
    if (length == 0 || static_cast<uint64_t>(start) + length > size) continue;
    uint32_t p = UC_PROT_READ;
    if (s.writable()) p |= UC_PROT_WRITE;
    if (s.executable()) p |= UC_PROT_EXEC;
    std::fill_n(perms.begin() + start / 0x1000, length / 0x1000, p);
  }
  // For example, protections R,R,RX,RX,RW give three mappings: 0x0000–0x2000, 0x2000–0x4000 and
  // 0x4000–0x5000.
  for (size_t page = 0; page < perms.size();) {
    size_t end = page + 1;
    while (end < perms.size() && perms[end] == perms[page]) ++end;
    const uint32_t offset = static_cast<uint32_t>(page * 0x1000), length = static_cast<uint32_t>((end - page) * 0x1000);
    machine_->map(base_ + offset, length, perms[page], std::span<const uint8_t>(bytes).subspan(offset, length));
    page = end;
  }
}

void Module::bindImports() {
  for (const pe::Import& imp : image_.imports) {
    // Reads `DLL!function` or `DLL!#ordinal`. Ordinal imports are never looked up, so they always
    // fail with this name.
    const std::string name = imp.dll + "!" + (imp.byOrdinal ? "#" + std::to_string(imp.ordinal) : imp.function);
    const win32::Entry* entry = imp.byOrdinal ? nullptr : win32::FindEntry(imp.dll, imp.function);
    if (entry == nullptr) throw LoadError(path_ + ": imports " + name + ", which the bench does not provide");
    // The platform's functions never call back into the module.
    const uint32_t trap = machine_->addTrap(name, entry->argCount, win32::MakeTrap(*this, *entry, name), guest::Machine::TrapKind::Leaf);
    // Each IAT slot receives the trap address, so the module's indirect calls through it land in
    // the stub.
    machine_->write32(base_ + imp.iatRva, trap);
  }
}

void Module::playSound(uint16_t resourceId, std::vector<uint8_t> format, std::vector<uint8_t> samples) {
  Event e;
  e.kind = Event::Kind::Sound;
  e.module = deliverable_;
  e.id = resourceId;
  e.format = std::move(format);
  e.samples = std::move(samples);
  simulator_->sound(std::move(e));
}

// The heterogeneous find creates no string for names already counted. A first call inserts 0 and
// so returns 1.
uint64_t Count(CallCounts& counts, std::string_view name) {
  auto it = counts.find(name);
  if (it == counts.end()) it = counts.emplace(std::string(name), 0).first;
  return ++it->second;
}

// A HostServiceTable slot: the call is logged, and refused when host services are already
// nested too deep (guest code re-entering the host from the callbacks the host calls).
void Module::addService(unsigned slot, const char* name, unsigned args, guest::TrapHandler handler, guest::Machine::TrapKind kind) {
  // name is held as a pointer and viewed by the call log; every caller here passes a string
  // literal.
  const uint32_t trap = machine_->addTrap(name, args, [this, name, handler](guest::TrapCall& call) {
    noteTrap(call);
    // The log is bounded: once it reaches kCallLogEntries, the oldest entry goes.
    if (calls_.size() >= kCallLogEntries) calls_.pop_front();
    calls_.push_back({name, call.args()});
    // Checked before the increment, and refused calls are still logged. At most kMaxServiceDepth
    // services run at once; the next nested call faults.
    if (serviceDepth_ >= kMaxServiceDepth)
      refuse(guest::FaultKind::HostLimit, std::string(name) + " called with " + std::to_string(serviceDepth_) +
                                              " host services already running: host services re-entered from guest code");
    ++serviceDepth_;
    // Leave lowers the depth even when the handler throws, such as a guest fault raised deeper
    // down.
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{serviceDepth_};
    return handler(call);
  }, kind);
  machine_->write32(Word(serviceTable_, slot), trap);
}

void Module::buildServiceTable() {
  namespace s = layout::service;
  // One 4-byte word per slot.
  serviceTable_ = machine_->alloc(4 * s::slots);
  auto add = [&](unsigned slot, const char* name, unsigned args, guest::TrapHandler handler,
                 guest::Machine::TrapKind kind = guest::Machine::TrapKind::MayCallGuest) {
    addService(slot, name, args, std::move(handler), kind);
  };
  // Every slot first gets a trap that fails with its number; the implemented slots then overwrite
  // theirs.
  for (unsigned slot = 0; slot < s::slots; ++slot) {
    // Slots the gauges never call trap with an error naming the slot.
    const uint32_t trap = machine_->addTrap("HostServiceTable slot " + std::to_string(slot) + ", which the bench does not implement", 0, nullptr);
    machine_->write32(Word(serviceTable_, slot), trap);
  }
  add(s::queryElements, "HostQueryElements", 1, [this](guest::TrapCall& c) { return serviceQuery(c.arg(0)); });
  add(s::installElements, "HostInstallElements", 2, [this](guest::TrapCall& c) { serviceInstall(c.arg(0), c.arg(1)); return 0u; });
  add(s::initElements, "HostInitElements", 1, [this](guest::TrapCall& c) { serviceInit(c.arg(0)); return 0u; });
  add(s::updateElements, "HostUpdateElements", 1, [this](guest::TrapCall& c) { serviceUpdate(c.arg(0)); return 0u; });
  add(s::generateElements, "HostGenerateElements", 2, [this](guest::TrapCall& c) { serviceGenerate(c.arg(0), c.arg(1)); return 0u; });
  add(s::drawElements, "HostDrawElements", 1, [this](guest::TrapCall& c) { serviceDraw(c.arg(0)); return 0u; });
  add(s::killElements, "HostKillElements", 1, [this](guest::TrapCall& c) { serviceKill(c.arg(0)); return 0u; });
  add(s::installMouseAreas, "HostInstallMouseAreas", 3, [this](guest::TrapCall& c) { serviceInstallMouseAreas(c.arg(0), c.arg(1), c.arg(2)); return 0u; });
  add(s::registerMouseAreas, "HostRegisterMouseAreas", 2, [this](guest::TrapCall& c) { serviceRegisterMouseAreas(c.arg(0), c.arg(1)); return 0u; });
  add(s::unregisterMouseAreas, "HostUnregisterMouseAreas", 2, [this](guest::TrapCall& c) { serviceUnregisterMouseAreas(c.arg(0), c.arg(1)); return 0u; });
  // The one service registered as Leaf, the kind bindImports gives to stubs that never call back
  // into the module.
  add(s::sendKeyEvent, "HostSendKeyEvent", 2, [this](guest::TrapCall& c) { serviceSendKeyEvent(c.arg(0), c.argSigned(1)); return 0u; },
      guest::Machine::TrapKind::Leaf);
}

uint32_t Module::run(const std::string& routine, uint32_t address, std::vector<uint32_t> args) {
  const auto named = [&] { return routine + " of " + deliverable_ + " (" + routineName(address) + ")"; };
  const guest::CallResult r = call(address, args, named);
  // Only the latest call's instruction count is kept.
  lastInstructions_ = r.instructions;
  return r.eax;
}

// Every call into guest code: the routine's name stays at hand for the faults host services raise.
guest::CallResult Module::call(uint32_t address, std::span<const uint32_t> args, const guest::RoutineName& routine, bool returnsDouble) {
  // Running restores routine_ on exit, throws included, so a guest call nested inside a host
  // service leaves the outer routine in place for later faults.
  struct Running {
    const guest::RoutineName*& current;
    const guest::RoutineName* outer;
    ~Running() { current = outer; }
  } running{routine_, routine_};
  routine_ = &routine;
  const OwnerScope owner(*machine_, this);
  // Set on every call, because other modules sharing the machine set their own budgets.
  machine_->setBudget(budget_);
  return machine_->call(address, args, routine, returnsDouble);
}

void Module::refuse(guest::FaultKind kind, const std::string& detail) const {
  // Outside any guest call, the fault names the host. The caller's return address fills both
  // address fields.
  throw guest::Fault(kind, routine_ != nullptr ? routine_->str() : "the host", callerPc_, callerPc_, "", detail);
}

void Module::chargeHostMemory(uint64_t bytes, const std::string& what) {
  // Compared against the remaining room, so `bytes + hostMemory_` is never computed and cannot
  // overflow; min keeps the room at zero when usage already exceeds the limit. For example, with a
  // 64 MiB limit and 60 MiB used, a 5 MiB request faults.
  if (bytes > hostMemoryLimit_ - std::min(hostMemory_, hostMemoryLimit_))
    refuse(guest::FaultKind::HostLimit, what + " needs " + std::to_string(bytes) + " bytes of host memory; the module has " +
                                            std::to_string(hostMemory_) + " of its " + std::to_string(hostMemoryLimit_) +
                                            " bytes in use");
  hostMemory_ += bytes;
}

std::string Module::gaugeName() const {
  return machine_->readCString(headerWord(layout::gauge_header::name));
}

uint32_t Module::headerWord(unsigned word) const { return machine_->read32(Word(header_, word)); }

// Relocated RVAs are sorted for binary_search. A word equal to base_ at a relocated RVA is a
// pointer the loader moved there, not a stored handle, so it does not count.
bool Module::keepsInstanceHandle() const {
  std::vector<uint32_t> relocated;
  for (const pe::Relocation& r : image_.relocations) relocated.push_back(r.rva);
  std::sort(relocated.begin(), relocated.end());
  for (const pe::Section& section : image_.sections) {
    if (!section.writable()) continue;
    // Scans each writable section in aligned 4-byte steps from its start, reading guest memory as
    // it is now.
    for (uint32_t rva = section.virtualAddress; rva + 4 <= section.virtualAddress + section.extent(); rva += 4)
      if (machine_->read32(base_ + rva) == base_ && !std::binary_search(relocated.begin(), relocated.end(), rva)) return true;
  }
  return false;
}

void Module::note(const std::string& text) {
  // Duplicate texts are dropped, and the list stops at 64 notes; later new texts are lost.
  if (std::find(notes_.begin(), notes_.end(), text) == notes_.end() && notes_.size() < 64) notes_.push_back(text);
}

// The header word holds the address of the variable; the second read fetches its value.
uint32_t Module::rootElement() const { return machine_->read32(headerWord(layout::gauge_header::rootElement)); }

// Lifecycle ------------------------------------------------------------------------------------

int32_t Module::query() {
  return static_cast<int32_t>(run("GaugeQuery", headerWord(layout::gauge_header::query), {}));
}
void Module::install() { run("GaugeInstall", headerWord(layout::gauge_header::install), {base_}); }
void Module::initialize() { run("GaugeInitialize", headerWord(layout::gauge_header::initialize), {}); }
void Module::update() { run("GaugeUpdate", headerWord(layout::gauge_header::update), {}); }
void Module::generate(uint32_t word) { run("GaugeGenerate", headerWord(layout::gauge_header::generate), {word}); }
void Module::draw() { run("GaugeDraw", headerWord(layout::gauge_header::draw), {}); }
// The order in which the host prepares a gauge before it first shows.
void Module::start() {
  install();
  initialize();
  update();
  draw();
}

void Module::kill() { run("GaugeKill", headerWord(layout::gauge_header::kill), {}); }

// returnsDouble makes the call report st0, the x87 register in which an i386 routine returns a
// double.
double Module::callUpdateCallback(uint32_t callback, uint32_t variableAddress) {
  const uint32_t args[] = {variableAddress};
  const auto named = [&] { return "update callback " + routineName(callback) + " of " + deliverable_; };
  const guest::CallResult r = call(callback, args, named, true);
  lastInstructions_ = r.instructions;
  return r.st0;
}

std::optional<std::span<const uint8_t>> Module::resource(const pe::ResName& type, const pe::ResName& name) const {
  const pe::Resource* r = image_.findResource(type, name);
  if (r == nullptr) return std::nullopt;
  return image_.resourceData(*r);
}

std::shared_ptr<const render::Image> Module::sharedBitmap(uint32_t resourceId) {
  if (auto it = bitmaps_.find(resourceId); it != bitmaps_.end()) return it->second;
  pe::ResName type;
  type.id = kBitmapType;
  pe::ResName name;
  name.id = static_cast<uint16_t>(resourceId);
  // Ids above 0xFFFF cannot name a numbered resource, so they count as absent rather than being
  // truncated.
  auto data = resourceId <= 0xFFFF ? resource(type, name) : std::nullopt;
  if (!data) throw std::runtime_error(deliverable_ + " has no bitmap resource " + std::to_string(resourceId));
  // Pixels exist only for bytes of the resource, so one decode is bounded by the file's size.
  const std::string what = "bitmap resource " + std::to_string(resourceId) + " of " + deliverable_;
  std::shared_ptr<const render::Image> image;
  try {
    image = DecodedBitmap(*data);
  } catch (const std::exception& e) {
    throw std::runtime_error(what + ": " + e.what());
  }
  // Each module pays the full pixel size, even when the image came from the shared cache. bitmaps_
  // then makes a module pay only once per id.
  chargeHostMemory(image->pixels.size() * sizeof(render::Rgba), "decoding " + what);
  bitmaps_.emplace(resourceId, image);
  return image;
}

double Module::shownValue(uint32_t element, int axis) const {
  auto it = loaded_.find(element);
  // An element not installed shows 0. Any axis other than 1 reads axis 0.
  return it == loaded_.end() ? 0.0 : it->second.shown[axis == 1 ? 1 : 0];
}

}  // namespace host
