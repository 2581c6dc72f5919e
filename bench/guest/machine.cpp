#include "machine.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <sys/mman.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <ostream>
#include <sstream>

namespace guest {
namespace {

constexpr uint8_t kTrapVector = 0x2E;
constexpr uint8_t kHlt = 0xF4;
// Thunk layout in the thunk page. The bench pushes the arguments and the return address into
// the thunk (doing the thunk's `call eax` itself: a guest store costs this engine far more than a
// host one) and starts the routine; it returns into the thunk, which for float results stores
// ST0, and halts, which ends the engine's run. A run ends where the halt leaves EIP; the halt
// itself is the bench's, not counted as a guest instruction, while the call counts as the one
// guest instruction it stands for.
constexpr uint32_t kCallThunk = Machine::kThunkBase;             // call eax ; hlt
constexpr uint32_t kCallThunkReturn = kCallThunk + 2 + 1;
constexpr uint32_t kFloatThunk = Machine::kThunkBase + 0x10;     // call eax ; fstp qword [r] ; hlt
constexpr uint32_t kFloatThunkReturn = kFloatThunk + 2 + 6 + 1;
// A routine returning a float returns onto a halt of its own; the bench then does the thunk's
// `fstp` itself, on hosts with an x87, for the values every x87 stores alike (same rounding, same
// pop), and runs the thunk's own `fstp` for anything else (see storeSt0).
constexpr uint32_t kFloatReturn = Machine::kThunkBase + 0x20;    // hlt
constexpr uint32_t kFloatResult = Machine::kHostDataBase;      // kept off code pages: writes
constexpr uint32_t kScratch = Machine::kHostDataBase + 0x10;   // there would be checked for code
constexpr uint32_t kSnippet = Machine::kThunkBase + 0x100;       // FPU set-up snippets, then hlt
constexpr uint32_t kSnippetMax = 0x40;
// Runs are given no end address: the engine would plant a stop in the translated block there,
// and clear the blocks at every end address after every run. Runs end at the thunk's halt; this
// address, where no code lives, only fills the engine's argument.
constexpr uint32_t kEnd = Machine::kThunkBase + Machine::kThunkSize - 0x10;
// Unicorn reserves its translation buffer on first use and ends the process when it cannot.
constexpr size_t kTranslationBufferBytes = size_t{1} << 30;

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

std::string Hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::BadRead: return "bad read";
    case FaultKind::BadWrite: return "bad write";
    case FaultKind::BadFetch: return "bad fetch";
    case FaultKind::IllegalInstruction: return "illegal instruction";
    case FaultKind::CpuException: return "CPU exception";
    case FaultKind::Budget: return "instruction budget exhausted";
    case FaultKind::CallingConvention: return "calling convention broken";
    case FaultKind::HostCall: return "unsupported host call";
    case FaultKind::HostLimit: return "host limit reached";
  }
  return "fault";
}

static std::string FaultMessage(FaultKind kind, const std::string& routine, uint32_t pc,
                                uint32_t address, const std::string& instruction,
                                const std::string& detail) {
  std::string m = "guest fault in " + routine + ": " + FaultKindName(kind);
  if (kind == FaultKind::BadRead || kind == FaultKind::BadWrite || kind == FaultKind::BadFetch)
    m += " at " + Hex(address);
  if (!detail.empty()) m += " (" + detail + ")";
  m += ", pc " + Hex(pc);
  if (!instruction.empty()) m += ": " + instruction;
  return m;
}

Fault::Fault(FaultKind k, std::string r, uint32_t p, uint32_t a, std::string i, std::string d)
    : std::runtime_error(FaultMessage(k, r, p, a, i, d)),
      kind(k), routine(std::move(r)), pc(p), address(a), instruction(std::move(i)), detail(std::move(d)) {}

std::string RoutineName::str() const {
  if (text_ != nullptr) return *text_;
  if (literal_ != nullptr) return literal_;
  if (call_ != nullptr) return call_(make_);
  return "";
}

TrapCall::TrapCall(Machine& machine, uint32_t esp, unsigned argCount)
    : machine_(machine), esp_(esp), argCount_(argCount) {
  if (argCount_ == 0 || argCount_ > args_.size()) return;
  try {
    machine_.read(esp_ + 4, args_.data(), 4 * argCount_);
    argsRead_ = true;
  } catch (const std::runtime_error&) {
    // Arguments past the end of the stack: each fails when it is asked for.
  }
}

uint32_t TrapCall::arg(unsigned i) const {
  if (i >= argCount_) throw std::logic_error("trap argument index out of range");
  return argsRead_ ? args_[i] : machine_.read32(esp_ + 4 + 4 * i);
}

void CallArgs::push_back(uint32_t word) {
  if (size_ == kMax) throw std::logic_error("more than 16 call arguments");
  words_[size_++] = word;
}

std::ostream& operator<<(std::ostream& out, const CallArgs& a) {
  out << '{';
  for (size_t i = 0; i < a.size(); ++i) out << (i ? ", " : "") << a[i];
  return out << '}';
}

CallArgs TrapCall::args() const {
  CallArgs out;
  for (unsigned i = 0; i < argCount_; ++i) out.push_back(arg(i));
  return out;
}

uint32_t TrapCall::returnAddress() const { return machine_.read32(esp_); }

Machine::Machine() {
  // The emulator asks for transparent huge pages on its translation buffer: every engine would
  // then hold a whole 2 MB page (and the kernel's collapsing daemon fill more) for the few KB of
  // code a gauge translates. The process's own memory gains nothing from them either.
  static const bool noHugePages = prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
  (void)noHugePages;
  // Unicorn maps its translation buffer when the first memory is mapped, and when that fails it
  // prints a line and exits the process. Try the same mapping first, so that a machine that
  // cannot be made is an error the caller can report.
  void* probe = mmap(nullptr, kTranslationBufferBytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED)
    throw std::runtime_error("cannot make a guest machine: no room for the emulator's " +
                             std::to_string(kTranslationBufferBytes >> 20) + " MB translation buffer (" + std::strerror(errno) + ")");
  munmap(probe, kTranslationBufferBytes);
  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "uc_open");
  // The simulator's processors: a Pentium II class i686. (The engine does not enforce the
  // model; the absence of MMX/SSE is proven by disassembly instead.)
  uc_ctl_set_cpu_model(uc_, UC_CPU_X86_PENTIUM2);
  map(kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE);
  map(kHeapBase, kHeapSize, UC_PROT_READ | UC_PROT_WRITE);
  map(kThunkBase, kThunkSize, UC_PROT_READ | UC_PROT_EXEC);
  map(kHostDataBase, kHostDataSize, UC_PROT_READ | UC_PROT_WRITE);
  map(kTrapBase, kTrapSize, UC_PROT_READ | UC_PROT_EXEC);
  const uint8_t callThunk[] = {0xFF, 0xD0, kHlt};  // call eax ; hlt
  write(kCallThunk, callThunk, sizeof callThunk);
  uint8_t floatThunk[9] = {0xFF, 0xD0, 0xDD, 0x1D, 0, 0, 0, 0, kHlt};  // call eax ; fstp qword [kFloatResult] ; hlt
  const uint32_t result = kFloatResult;
  std::memcpy(floatThunk + 4, &result, 4);
  write(kFloatThunk, floatThunk, sizeof floatThunk);
  write(kFloatReturn, &kHlt, 1);

  // Guest instructions are counted a translated block at a time, not one by one.
  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Machine::OnBlock), this, 1, 0), "hook block");
  // With no code hook, EIP is only brought up to date where the translator is told to: a
  // memory hook (on a page never mapped) makes it do so before every load and store, so a bad
  // access reports its own instruction.
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Machine::OnNoAccess), this,
                    0, 0), "hook memory");
  // Runs end at kEnd unless the budget asks for an instruction inside a block (see
  // budgetExhausted); a fixed set of ends spares each run rebuilding it.
  Check(uc_ctl_exits_enable(uc_), "exits");
  setEnds({});
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Machine::OnInterrupt), this, 1, 0), "hook intr");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::OnTrapCode), this, kTrapBase,
                    uint64_t{kTrapBase} + kTrapSize - 1), "hook traps");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Machine::OnInvalidMemory), this, 1, 0),
        "hook mem");

  // The disassembler counts the instructions of translated blocks and names faulting ones.
  csh cs;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) != CS_ERR_OK) {
    uc_close(uc_);
    throw std::runtime_error("cannot open the x86 disassembler");
  }
  disassembler_ = reinterpret_cast<void*>(cs);

  // A fresh engine starts with control word 0 and every x87 register tagged in use: give guest
  // code the state Windows gives a process (empty stack, 53-bit precision, exceptions masked).
  const uint8_t fninit[] = {0xDB, 0xE3};
  runFpuSnippet(fninit);
  setFpuControlWord(0x027F);
}

Machine::~Machine() {
  for (uc_context* context : saved_) uc_context_free(context);
  if (disassembler_ != nullptr) {
    csh cs = reinterpret_cast<csh>(disassembler_);
    cs_close(&cs);
  }
  if (uc_ != nullptr) uc_close(uc_);
  for (const Region& region : regions_) munmap(region.host, region.size);
}

void Machine::map(uint32_t address, uint32_t size, uint32_t perms) { map(address, size, perms, {}); }

void Machine::map(uint32_t address, uint32_t size, uint32_t perms, std::span<const uint8_t> initial) {
  const std::string what = "map " + Hex(address);
  if (size == 0 || address % 0x1000 != 0 || size % 0x1000 != 0 || uint64_t{address} + size > (uint64_t{1} << 32) ||
      initial.size() > size)
    Check(UC_ERR_ARG, what.c_str());
  void* host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (host == MAP_FAILED) throw std::runtime_error(what + ": no host memory for " + std::to_string(size) + " bytes");
  if (!initial.empty()) std::memcpy(host, initial.data(), initial.size());
  if (const uc_err err = uc_mem_map_ptr(uc_, address, size, perms, host); err != UC_ERR_OK) {
    munmap(host, size);
    Check(err, what.c_str());
  }
  regions_.push_back({address, size, static_cast<uint8_t*>(host)});
  for (uint32_t page = address >> 12; page < (uint64_t{address} + size) >> 12; ++page) {
    if (perms & UC_PROT_EXEC) executablePages_[page / 64] |= uint64_t{1} << (page % 64);
  }
}

void Machine::unmap(uint32_t address, uint32_t size) {
  auto it = std::find_if(regions_.begin(), regions_.end(), [&](const Region& r) { return r.base == address && r.size == size; });
  if (it == regions_.end()) throw std::logic_error("unmap of " + Hex(address) + ", which is not a mapping of its own");
  invalidateCode(address, size);
  Check(uc_mem_unmap(uc_, address, size), ("unmap " + Hex(address)).c_str());
  munmap(it->host, it->size);
  regions_.erase(it);
  lastRegion_ = 0;
  for (uint32_t page = address >> 12; page < (uint64_t{address} + size) >> 12; ++page)
    executablePages_[page / 64] &= ~(uint64_t{1} << (page % 64));
}

uint32_t Machine::reserve(uint32_t size, uint32_t preferred) {
  constexpr uint32_t kGrain = 0x10000;
  const uint64_t length = (uint64_t{size} + kGrain - 1) & ~uint64_t{kGrain - 1};
  if (size == 0 || length > kPlaceHigh - kPlaceLow) throw std::runtime_error("no guest address space for " + Hex(size) + " bytes");
  // Busy ranges, sorted: mappings and reservations.
  std::vector<std::pair<uint64_t, uint64_t>> busy;
  for (const Region& r : regions_) busy.emplace_back(r.base, uint64_t{r.base} + r.size);
  for (const Reservation& r : reserved_) busy.emplace_back(r.address, uint64_t{r.address} + r.size);
  std::sort(busy.begin(), busy.end());
  const auto fits = [&](uint64_t at) {
    if (at < kPlaceLow || at + length > kPlaceHigh) return false;
    return std::none_of(busy.begin(), busy.end(), [&](const auto& b) { return at < b.second && at + length > b.first; });
  };
  // The lowest free start at or above `from`: only `from` and the ends of busy ranges qualify.
  const auto firstFrom = [&](uint64_t from) -> std::optional<uint64_t> {
    from = (from + kGrain - 1) & ~uint64_t{kGrain - 1};
    if (fits(from)) return from;
    for (const auto& b : busy) {
      const uint64_t at = (b.second + kGrain - 1) & ~uint64_t{kGrain - 1};
      if (at >= from && fits(at)) return at;
    }
    return std::nullopt;
  };
  std::optional<uint64_t> at = preferred % kGrain == 0 && fits(preferred) ? std::optional<uint64_t>(preferred) : std::nullopt;
  if (!at) at = firstFrom(std::max<uint64_t>(preferred, kPlaceLow));
  if (!at) at = firstFrom(kPlaceLow);
  if (!at) throw std::runtime_error("no guest address space left for " + Hex(size) + " bytes");
  reserved_.push_back({static_cast<uint32_t>(*at), static_cast<uint32_t>(length), owner_});
  return static_cast<uint32_t>(*at);
}

void Machine::release(uint32_t address) {
  auto it = std::find_if(reserved_.begin(), reserved_.end(), [&](const Reservation& r) { return r.address == address; });
  if (it == reserved_.end()) throw std::logic_error("release of " + Hex(address) + ", which is not reserved");
  const uint64_t end = uint64_t{it->address} + it->size;
  std::vector<Region> inside;
  for (const Region& r : regions_)
    if (r.base >= address && r.base + uint64_t{r.size} <= end) inside.push_back(r);
  for (const Region& r : inside) unmap(r.base, r.size);
  std::erase_if(reserved_, [&](const Reservation& r) { return r.address == address; });
}

uint64_t Machine::reservedBytes(const void* owner) const {
  uint64_t total = 0;
  for (const Reservation& r : reserved_)
    if (r.owner == owner) total += r.size;
  return total;
}

void Machine::protect(uint32_t address, uint32_t size, uint32_t perms) {
  Check(uc_mem_protect(uc_, address, size, perms), ("protect " + Hex(address)).c_str());
  bool nowExecutable = false;
  for (uint32_t page = address >> 12; page < (uint64_t{address} + size) >> 12; ++page) {
    const uint64_t bit = uint64_t{1} << (page % 64);
    if (perms & UC_PROT_EXEC) {
      nowExecutable |= (executablePages_[page / 64] & bit) == 0;
      executablePages_[page / 64] |= bit;
    } else {
      executablePages_[page / 64] &= ~bit;
    }
  }
  // The bench wrote those pages in place while no code could run from them: code translated
  // from them before then is out of date.
  if (nowExecutable) invalidateCode(address, size);
}

// The host address of guest bytes [address, address + size) when one mapping holds them all.
uint8_t* Machine::hostSpan(uint32_t address, size_t size) const {
  auto holds = [&](const Region& r) { return address >= r.base && address - r.base + uint64_t{size} <= r.size; };
  if (lastRegion_ < regions_.size() && holds(regions_[lastRegion_])) {
    const Region& r = regions_[lastRegion_];
    return r.host + (address - r.base);
  }
  for (size_t i = 0; i < regions_.size(); ++i) {
    if (holds(regions_[i])) {
      lastRegion_ = i;
      return regions_[i].host + (address - regions_[i].base);
    }
  }
  return nullptr;
}

bool Machine::executable(uint32_t address, size_t size) const {
  const uint64_t last = (uint64_t{address} + size - 1) >> 12;
  for (uint64_t page = address >> 12; page <= last; ++page) {
    if (executablePages_[page / 64] >> (page % 64) & 1) return true;
  }
  return false;
}

void Machine::write(uint32_t address, const void* data, size_t size) {
  if (size == 0) return;
  if (uint8_t* host = hostSpan(address, size); host != nullptr && !executable(address, size)) {
    std::memcpy(host, data, size);
    return;
  }
  if (uc_mem_write(uc_, address, data, size) != UC_ERR_OK)
    throw std::runtime_error("write of " + std::to_string(size) + " bytes to unmapped guest memory at " + Hex(address));
}

void Machine::read(uint32_t address, void* data, size_t size) const {
  if (size == 0) return;
  if (const uint8_t* host = hostSpan(address, size); host != nullptr) {
    std::memcpy(data, host, size);
    return;
  }
  if (uc_mem_read(uc_, address, data, size) != UC_ERR_OK)
    throw std::runtime_error("read of " + std::to_string(size) + " bytes from unmapped guest memory at " + Hex(address));
}

std::vector<uint8_t> Machine::readBytes(uint32_t address, size_t size) const {
  std::vector<uint8_t> bytes(size);
  read(address, bytes.data(), size);
  return bytes;
}

uint32_t Machine::read32(uint32_t address) const {
  uint32_t v;
  read(address, &v, 4);
  return v;
}

void Machine::write32(uint32_t address, uint32_t value) { write(address, &value, 4); }

double Machine::readDouble(uint32_t address) const {
  double v;
  read(address, &v, 8);
  return v;
}

void Machine::writeDouble(uint32_t address, double value) { write(address, &value, 8); }

std::string Machine::readCString(uint32_t address, size_t maxLength) const {
  std::string s;
  for (size_t i = 0; i < maxLength; ++i) {
    char c;
    read(address + static_cast<uint32_t>(i), &c, 1);
    if (c == 0) return s;
    s.push_back(c);
  }
  throw std::runtime_error("string at " + Hex(address) + " is not terminated within " + std::to_string(maxLength) + " bytes");
}

bool Machine::readable(uint32_t address, size_t size) const {
  if (size == 0 || hostSpan(address, size) != nullptr) return true;
  std::vector<uint8_t> scratch(size);
  return uc_mem_read(uc_, address, scratch.data(), size) == UC_ERR_OK;
}

// Code the bench places in pages of its own (traps): written in place, then the translated code
// of those bytes dropped. (Writing through the engine would lift the page's protection and put it
// back, which costs the engine a rebuild of its whole memory map each time.)
void Machine::writeCode(uint32_t address, const void* data, uint32_t size) {
  uint8_t* host = hostSpan(address, size);
  if (host == nullptr) throw std::logic_error("writeCode outside the bench's own mappings at " + Hex(address));
  std::memcpy(host, data, size);
  invalidateCode(address, size);
}

void Machine::invalidateCode(uint32_t address, uint32_t size) {
  uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + size);
  // Blocks that overlap the range are counted afresh when they are translated again.
  recentCounts_.fill({});
  std::erase_if(blockCounts_, [&](const auto& entry) {
    const uint64_t start = entry.first >> 32, end = start + (entry.first & 0xFFFFFFFFu);
    return start < uint64_t{address} + size && end > address;
  });
}

void Machine::zero(uint32_t address, uint32_t size) {
  if (uint8_t* host = hostSpan(address, size); host != nullptr && !executable(address, size)) {
    std::memset(host, 0, size);
    return;
  }
  const std::vector<uint8_t> zeros(size, 0);
  write(address, zeros.data(), zeros.size());
}

uint32_t Machine::alloc(uint32_t size) {
  const uint32_t rounded = std::max<uint32_t>(16, (size + 15) & ~15u);
  if (size > kHeapSize) throw std::runtime_error("guest heap exhausted");
  for (auto it = freeList_.begin(); it != freeList_.end(); ++it) {
    if (it->second >= rounded) {
      const uint32_t address = it->first;
      if (it->second == rounded) {
        freeList_.erase(it);
      } else {
        it->first += rounded;
        it->second -= rounded;
      }
      live_.push_back({address, rounded, owner_});
      zero(address, rounded);
      return address;
    }
  }
  if (heapNext_ + rounded > kHeapBase + kHeapSize || heapNext_ + rounded < heapNext_)
    throw std::runtime_error("guest heap exhausted");
  const uint32_t address = heapNext_;
  heapNext_ += rounded;
  live_.push_back({address, rounded, owner_});
  zero(address, rounded);
  return address;
}

void Machine::free(uint32_t address) {
  auto it = std::find_if(live_.begin(), live_.end(), [&](const Allocation& a) { return a.address == address; });
  if (it == live_.end()) throw std::runtime_error("free of " + Hex(address) + ", which is not a live guest allocation");
  freeList_.emplace_back(it->address, it->size);
  live_.erase(it);
}

void Machine::freeAll(const void* owner) {
  for (const Allocation& a : live_)
    if (a.owner == owner) freeList_.emplace_back(a.address, a.size);
  std::erase_if(live_, [&](const Allocation& a) { return a.owner == owner; });
  // Neighbouring free blocks join again, so that a heap emptied and filled many times over (gauges
  // added and removed) is not cut into pieces too small to use.
  std::sort(freeList_.begin(), freeList_.end());
  std::vector<std::pair<uint32_t, uint32_t>> joined;
  for (const auto& block : freeList_) {
    if (!joined.empty() && joined.back().first + joined.back().second == block.first) {
      joined.back().second += block.second;
    } else {
      joined.push_back(block);
    }
  }
  if (!joined.empty() && joined.back().first + joined.back().second == heapNext_) {
    heapNext_ = joined.back().first;
    joined.pop_back();
  }
  freeList_ = std::move(joined);
}

void Machine::dropOwner(const void* owner) {
  if (retired_) return;
  freeAll(owner);
  for (uint32_t i = 0; i < traps_.size(); ++i)
    if (traps_[i].owner == owner) removeTrap(kTrapBase + i * kTrapStride);
  std::vector<uint32_t> ranges;
  for (const Reservation& r : reserved_)
    if (r.owner == owner) ranges.push_back(r.address);
  for (const uint32_t address : ranges) release(address);
}

size_t Machine::liveAllocations(const void* owner) const {
  return static_cast<size_t>(std::count_if(live_.begin(), live_.end(), [&](const Allocation& a) { return a.owner == owner; }));
}

uint64_t Machine::heapBytes(const void* owner) const {
  uint64_t total = 0;
  for (const Allocation& a : live_)
    if (a.owner == owner) total += a.size;
  return total;
}

uint32_t Machine::addTrap(std::string name, unsigned argCount, TrapHandler handler, TrapKind kind) {
  if (argCount > 16) throw std::logic_error("trap with more than 16 arguments");
  uint32_t index = static_cast<uint32_t>(traps_.size());
  if (!freeTraps_.empty()) {
    index = freeTraps_.back();
  } else if ((index + 1) * kTrapStride > kTrapSize) {
    throw std::runtime_error("too many host traps");
  }
  const uint32_t address = kTrapBase + index * kTrapStride;
  // int 0x2e ; ret 4*argCount (or ret). A leaf's handler runs from the code hook on this page
  // instead, as its first instruction starts: nop ; ret 4*argCount. An interrupt costs the
  // engine several times what the hook does.
  uint8_t code[kTrapStride] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
  size_t n = 0;
  if (kind == TrapKind::Leaf && handler != nullptr) {
    code[n++] = 0x90;
  } else {
    code[n++] = 0xCD, code[n++] = kTrapVector;
  }
  if (argCount == 0) {
    code[n++] = 0xC3;
  } else {
    code[n++] = 0xC2, code[n++] = static_cast<uint8_t>(argCount * 4), code[n++] = 0x00;
  }
  writeCode(address, code, sizeof code);
  if (index < traps_.size()) {
    freeTraps_.pop_back();
    traps_[index] = {std::move(name), argCount, std::move(handler), kind, owner_};
  } else {
    traps_.push_back({std::move(name), argCount, std::move(handler), kind, owner_});
  }
  return address;
}

void Machine::removeTrap(uint32_t address) {
  if (!isTrap(address)) throw std::logic_error("removeTrap of " + Hex(address) + ", which is not a trap");
  const uint32_t index = (address - kTrapBase) / kTrapStride;
  Trap& trap = traps_[index];
  if (std::find(freeTraps_.begin(), freeTraps_.end(), index) != freeTraps_.end()) return;
  // A call that still reaches the slot traps with no handler: an unsupported host call.
  const uint8_t code[kTrapStride] = {0xCD, kTrapVector, 0xC3, 0x90, 0x90, 0x90, 0x90, 0x90};
  writeCode(address, code, sizeof code);
  trap = {"a host routine of a module no longer loaded", 0, nullptr, TrapKind::MayCallGuest, nullptr};
  freeTraps_.push_back(index);
}

bool Machine::isTrap(uint32_t address) const {
  return address >= kTrapBase && address < kTrapBase + traps_.size() * kTrapStride &&
         (address - kTrapBase) % kTrapStride == 0;
}

const std::string& Machine::trapName(uint32_t address) const {
  static const std::string none;
  if (!isTrap(address)) return none;
  return traps_[(address - kTrapBase) / kTrapStride].name;
}

// The starts of the first `limit` instructions of the code at [address, address + size), and
// where the decoded code ends: before `address + size` when the rest is an instruction the
// disassembler does not know (an illegal instruction ends a translated block).
Machine::Decoded Machine::decode(uint32_t address, uint32_t size, size_t limit) const {
  Decoded d{{}, address};
  std::vector<uint8_t> bytes(size);
  if (size == 0 || uc_mem_read(uc_, address, bytes.data(), size) != UC_ERR_OK) return d;
  csh cs = reinterpret_cast<csh>(disassembler_);
  cs_insn* insn = cs_malloc(cs);
  const uint8_t* code = bytes.data();
  size_t left = bytes.size();
  uint64_t at = address;
  while (d.starts.size() < limit && left > 0) {
    const uint64_t start = at;
    if (!cs_disasm_iter(cs, &code, &left, &at, insn)) break;
    d.starts.push_back(static_cast<uint32_t>(start));
  }
  cs_free(insn, 1);
  d.end = static_cast<uint32_t>(at);
  return d;
}

// Instructions in the translated block at `address` of `size` bytes. Blocks are straight-line
// code, so this is the number of instructions in those bytes. Counts are kept per block: guest
// code that rewrites itself into a block of the same place and length keeps the old count.
uint32_t Machine::blockInstructions(uint32_t address, uint32_t size) {
  const uint64_t key = uint64_t{address} << 32 | size;
  RecentCount& recent = recentCounts_[(address ^ (address >> 9) ^ (size << 4)) % recentCounts_.size()];
  if (recent.key == key) return recent.count;
  if (auto it = blockCounts_.find(key); it != blockCounts_.end()) {
    recent = {key, it->second};
    return it->second;
  }
  const Decoded d = decode(address, size, size);
  const uint32_t count = static_cast<uint32_t>(d.starts.size()) + (d.end < address + size ? 1 : 0);
  blockCounts_.emplace(key, count);
  recent = {key, count};
  return count;
}

void Machine::OnBlock(uc_struct* uc, uint64_t address, uint32_t size, void* self) {
  auto* m = static_cast<Machine*>(self);
  const uint32_t count = m->blockInstructions(static_cast<uint32_t>(address), size);
  m->blockStart_ = static_cast<uint32_t>(address);
  m->blockSize_ = size;
  // The thunk's halt is the bench's: it never counts against the budget.
  const uint64_t end = address + size;
  const uint32_t charged = count - (end == kCallThunkReturn || end == kFloatThunkReturn || end == kFloatReturn + 1 ? 1 : 0);
  if (m->executed_ - m->callStart_ + charged > m->callLimit_) {
    // Stopping here stops before the block's first instruction; the run is finished one
    // instruction at a time up to the budget (budgetExhausted).
    m->blockCount_ = 0;
    m->budgetStop_ = true;
    uc_emu_stop(uc);
    return;
  }
  m->blockCount_ = count;
  m->executed_ += count;
}

// A fault or interrupt at lastPc ended the running block there: take back the instructions
// after it, counted when the block started but never run. lastPc itself counts, as it began.
void Machine::settleBlock(uint32_t lastPc) {
  if (blockCount_ == 0 || lastPc < blockStart_ || lastPc - blockStart_ >= blockSize_) return;
  const std::vector<uint32_t> starts = decode(blockStart_, blockSize_, blockCount_).starts;
  const auto at = std::find(starts.begin(), starts.end(), lastPc);
  if (at == starts.end()) return;
  const uint32_t ran = static_cast<uint32_t>(at - starts.begin()) + 1;
  if (ran < blockCount_) executed_ -= blockCount_ - ran;
  blockCount_ = ran;
}

void Machine::OnNoAccess(uc_struct*, int, uint64_t, int, int64_t, void*) {}

// Runs a leaf trap's handler as the trap's first instruction starts; the engine goes on with the
// trap's `ret N`. Nothing may unwind through the engine: what the handler throws ends the run and
// is thrown again from run().
void Machine::OnTrapCode(uc_struct* uc, uint64_t address, uint32_t, void* self) {
  auto* m = static_cast<Machine*>(self);
  const uint64_t offset = address - kTrapBase;
  if (offset % kTrapStride != 0 || offset / kTrapStride >= m->traps_.size()) return;
  const Trap& trap = m->traps_[offset / kTrapStride];
  if (trap.kind != TrapKind::Leaf || trap.handler == nullptr) return;
  m->inLeafTrap_ = true;
  try {
    uint32_t esp = 0;
    uc_reg_read(uc, UC_X86_REG_ESP, &esp);
    TrapCall call(*m, esp, trap.argCount);
    const uint32_t result = trap.handler(call);
    uc_reg_write(uc, UC_X86_REG_EAX, &result);
  } catch (...) {
    m->leafTrapError_ = std::current_exception();
    uc_emu_stop(uc);
  }
  m->inLeafTrap_ = false;
}

void Machine::OnInterrupt(uc_struct* uc, uint32_t intno, void* self) {
  auto* m = static_cast<Machine*>(self);
  uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  if (intno == kTrapVector && eip >= kTrapBase && eip < kTrapBase + kTrapSize) {
    m->pendingTrap_ = (eip - kTrapBase) / kTrapStride;
  } else {
    m->pendingInterrupt_ = static_cast<int>(intno);
  }
  uc_emu_stop(uc);
}

bool Machine::OnInvalidMemory(uc_struct* uc, int type, uint64_t address, int, int64_t, void* self) {
  auto* m = static_cast<Machine*>(self);
  m->memFaultType_ = type;
  m->memFaultAddress_ = static_cast<uint32_t>(address);
  uc_reg_read(uc, UC_X86_REG_EIP, &m->memFaultPc_);
  return false;
}

std::string Machine::disassemble(uint32_t address) const {
  if (disassembler_ == nullptr) return "";
  uint8_t bytes[16];
  size_t n = 0;
  while (n < sizeof bytes && uc_mem_read(uc_, address + n, bytes + n, 1) == UC_ERR_OK) ++n;
  if (n == 0) return "";
  csh cs = reinterpret_cast<csh>(disassembler_);
  cs_insn* insn = nullptr;
  std::string text;
  if (cs_disasm(cs, bytes, n, address, 1, &insn) == 1) {
    text = std::string(insn->mnemonic) + (insn->op_str[0] ? " " : "") + insn->op_str;
    cs_free(insn, 1);
  }
  return text;
}

void Machine::raiseFromError(int err, const RoutineName& name) {
  uint32_t eip = 0;
  uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
  const std::string routine = name.str();
  switch (err) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_WRITE_UNALIGNED:
      settleBlock(memFaultPc_);
      break;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNALIGNED:
      break;
    default:
      settleBlock(eip);
  }
  switch (err) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_READ_UNALIGNED:
      throw Fault(FaultKind::BadRead, routine, memFaultPc_, memFaultAddress_, disassemble(memFaultPc_), "");
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_WRITE_UNALIGNED:
      throw Fault(FaultKind::BadWrite, routine, memFaultPc_, memFaultAddress_, disassemble(memFaultPc_), "");
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNALIGNED:
      throw Fault(FaultKind::BadFetch, routine, memFaultAddress_, memFaultAddress_, "", "");
    case UC_ERR_INSN_INVALID:
      throw Fault(FaultKind::IllegalInstruction, routine, eip, eip, disassemble(eip), "");
    default:
      throw Fault(FaultKind::CpuException, routine, eip, eip, disassemble(eip), uc_strerror(static_cast<uc_err>(err)));
  }
}

void Machine::setEnds(std::optional<uint32_t> extra) {
  uint64_t end = extra.value_or(0);
  Check(uc_ctl_set_exits(uc_, &end, extra ? 1 : 0), "set exits");
}

void Machine::startEngine(uint32_t pc) {
  pendingTrap_.reset();
  pendingInterrupt_ = -1;
  memFaultType_ = -1;
  budgetStop_ = false;
  blockCount_ = 0;
  lastError_ = uc_emu_start(uc_, pc, kEnd, 0, 0);
}

// The block at EIP would take the call past its budget and was stopped before its first
// instruction. Runs the instructions still allowed (they end inside that block, which is
// straight-line code) and reports the one after them.
void Machine::budgetExhausted(const RoutineName& routine) {
  uint32_t eip = 0;
  uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
  const uint64_t left = callLimit_ - (executed_ - callStart_);
  const uint32_t blockStart = blockStart_, blockSize = blockSize_;
  if (left > 0 && eip == blockStart) {
    const std::vector<uint32_t> starts = decode(blockStart, blockSize, static_cast<size_t>(left) + 1).starts;
    if (starts.size() == left + 1) {
      // Ending a run at an address inside a translated block needs that block translated
      // afresh, and translated again for later runs.
      const uint32_t stop = starts.back();
      invalidateCode(blockStart, blockSize);
      setEnds(stop);
      startEngine(eip);
      setEnds({});
      invalidateCode(blockStart, blockSize);
      if (lastError_ != UC_ERR_OK) raiseFromError(lastError_, routine);
      uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    }
  }
  throw Fault(FaultKind::Budget, routine.str(), eip, eip, disassemble(eip),
              "more than " + std::to_string(callLimit_) + " instructions");
}

void Machine::run(uint32_t start, uint32_t returnAddress, const RoutineName& routine) {
  uint32_t pc = start;
  for (;;) {
    startEngine(pc);
    if (leafTrapError_) std::rethrow_exception(std::exchange(leafTrapError_, nullptr));
    if (budgetStop_) budgetExhausted(routine);
    if (lastError_ != UC_ERR_OK) raiseFromError(lastError_, routine);
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    if (pendingTrap_) {
      Trap& trap = traps_[*pendingTrap_];
      const uint32_t trapAddress = kTrapBase + *pendingTrap_ * kTrapStride;
      if (trap.handler == nullptr) {
        throw Fault(FaultKind::HostCall, routine.str(), trapAddress, trapAddress, "", trap.name);
      }
      uint32_t esp = 0;
      uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
      TrapCall call(*this, esp, trap.argCount);
      // A handler that calls back into guest code keeps this call's CPU state (see call).
      const uint32_t result = trap.handler(call);
      uc_reg_write(uc_, UC_X86_REG_EAX, &result);
      pc = eip;  // the trap's `ret N`
      continue;
    }
    if (pendingInterrupt_ >= 0) {
      settleBlock(eip);
      const std::string what = pendingInterrupt_ == 0 ? "divide error" : pendingInterrupt_ == 3 ? "breakpoint" :
                               pendingInterrupt_ == 6 ? "invalid opcode" : "interrupt " + std::to_string(pendingInterrupt_);
      const FaultKind kind = pendingInterrupt_ == 6 ? FaultKind::IllegalInstruction : FaultKind::CpuException;
      throw Fault(kind, routine.str(), eip, eip, disassemble(eip), what);
    }
    if (eip == returnAddress) {
      --executed_;  // the thunk's halt
      return;
    }
    throw Fault(FaultKind::CpuException, routine.str(), eip, eip, disassemble(eip), "emulation stopped unexpectedly");
  }
}

CallResult Machine::call(uint32_t address, std::span<const uint32_t> args, const RoutineName& routine,
                         bool returnsDouble) {
  if (inLeafTrap_) throw std::logic_error("guest routine called from a host routine declared not to call guest code");
  // Top-level calls start from the top of the stack; nested ones (from a trap handler) below
  // the caller's frame, whose CPU state is kept aside and put back afterwards.
  uint32_t esp = stackTop_;
  const bool outer = depth_ == 0;
  if (!outer) {
    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    esp = (esp - 64) & ~15u;
  }
  // The arguments end on a 16-byte boundary, as compilers lay out call sites: a frame built on
  // it keeps its 8-byte locals aligned. (The emulator splits a misaligned 8-byte store into byte
  // stores, each through its slow self-modifying-code check: a routine that rounds through a
  // double on the stack would pay for that on every call.)
  esp -= (0u - 4u * static_cast<uint32_t>(args.size())) & 15u;
  if (esp < kStackBase + 0x1000 + 4 * args.size()) throw Fault(FaultKind::CpuException, routine.str(), address, address, "", "guest stack exhausted");
  uc_context* saved = nullptr;
  if (!outer) {
    while (saved_.size() < static_cast<size_t>(depth_)) {
      uc_context* context = nullptr;
      Check(uc_context_alloc(uc_, &context), "context alloc");
      saved_.push_back(context);
    }
    saved = saved_[static_cast<size_t>(depth_) - 1];
    Check(uc_context_save(uc_, saved), "context save");
  }
  // The stack as the thunk's `call eax` leaves it: the return address into the thunk, then the
  // arguments.
  const uint32_t thunk = returnsDouble ? kFloatThunk : kCallThunk;
  const uint32_t expectedEsp = esp - 4 * static_cast<uint32_t>(args.size());  // where the arguments start
  uint32_t frame[17];
  const size_t words = std::min(args.size(), std::size(frame) - 1);
  frame[0] = returnsDouble ? kFloatReturn : thunk + 2;
  std::copy_n(args.begin(), words, frame + 1);
  if (words < args.size()) write(expectedEsp + 4 * static_cast<uint32_t>(words), &args[words], 4 * (args.size() - words));
  esp = expectedEsp - 4;
  write(esp, frame, 4 * (words + 1));
  uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
  uc_reg_write(uc_, UC_X86_REG_EAX, &address);

  if (outer) {
    callStart_ = executed_;
    callLimit_ = budget_;
  }
  // The call itself.
  if (executed_ - callStart_ + 1 > callLimit_)
    throw Fault(FaultKind::Budget, routine.str(), thunk, thunk, disassemble(thunk),
                "more than " + std::to_string(callLimit_) + " instructions");
  const uint64_t before = executed_;
  ++executed_;
  CallResult result;
  ++depth_;
  try {
    run(address, returnsDouble ? kFloatReturn + 1 : kCallThunkReturn, routine);
    if (returnsDouble) result.st0 = storeSt0(routine);
    uint32_t espAfter = 0;
    uc_reg_read(uc_, UC_X86_REG_ESP, &espAfter);
    const uint32_t expectedAfter = expectedEsp + 4 * static_cast<uint32_t>(args.size());
    if (espAfter != expectedAfter) {
      throw Fault(FaultKind::CallingConvention, routine.str(), address, address, "",
                  "returned with the stack " + std::to_string(static_cast<int32_t>(espAfter - expectedAfter)) +
                      " bytes off: not a stdcall routine taking " + std::to_string(args.size()) + " arguments");
    }
    uc_reg_read(uc_, UC_X86_REG_EAX, &result.eax);
  } catch (...) {
    --depth_;
    if (saved != nullptr) uc_context_restore(uc_, saved);
    throw;
  }
  --depth_;
  if (saved != nullptr) uc_context_restore(uc_, saved);
  result.instructions = executed_ - before - (returnsDouble ? 2 : 1);  // the thunk's own instructions
  return result;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// An x87 register's ten bytes stored as a double under rounding control `rc`, exceptions masked:
// what `fstp qword` stores.
double StoreExtended(const uint8_t* st0, unsigned rc) {
  uint8_t extended[16] = {};
  std::memcpy(extended, st0, 10);
  const uint16_t control = static_cast<uint16_t>(0x037F | (rc & 3) << 10);
  uint16_t saved = 0;
  double out = 0;
  asm volatile(
      "fnstcw %[saved]\n\t"
      "fldcw %[control]\n\t"
      "fldt %[in]\n\t"
      "fstpl %[out]\n\t"
      "fldcw %[saved]"
      : [saved] "+m"(saved), [out] "=m"(out)
      : [control] "m"(control), [in] "m"(extended));
  return out;
}
constexpr bool kHostX87 = true;
#else
double StoreExtended(const uint8_t*, unsigned) { return 0; }
constexpr bool kHostX87 = false;
#endif

}  // namespace

// The float thunk's `fstp qword [kFloatResult]` after a routine returned: one guest instruction.
double Machine::storeSt0(const RoutineName& routine) {
  constexpr uint32_t fstp = kFloatThunk + 2;
  if (executed_ - callStart_ + 1 > callLimit_)
    throw Fault(FaultKind::Budget, routine.str(), fstp, fstp, disassemble(fstp), "more than " + std::to_string(callLimit_) + " instructions");
  uint8_t st0[10] = {};
  uint16_t control = 0, status = 0, tags = 0;
  int ids[4] = {UC_X86_REG_ST0, UC_X86_REG_FPCW, UC_X86_REG_FPSW, UC_X86_REG_FPTAG};
  void* values[4] = {st0, &control, &status, &tags};
  Check(uc_reg_read_batch(uc_, ids, values, 4), "read x87 state");
  const unsigned top = (status >> 11) & 7, exponent = (st0[9] & 0x7F) << 8 | st0[8];
  const bool integerBit = (st0[7] & 0x80) != 0;
  const bool empty = (tags >> (2 * top) & 3) == 3;
  // A zero, an infinity or a normal number in a register in use: its rounding to a double is the
  // same on any x87. Denormals, NaNs and encodings no x87 makes go to the engine's own.
  uint64_t mantissa;
  std::memcpy(&mantissa, st0, 8);
  const bool zero = exponent == 0 && mantissa == 0, infinity = exponent == 0x7FFF && mantissa == uint64_t{1} << 63;
  const bool normal = exponent != 0 && exponent != 0x7FFF && integerBit;
  if (!kHostX87 || empty || !(zero || infinity || normal)) {
    run(fstp, kFloatThunkReturn, routine);
    return readDouble(kFloatResult);
  }
  ++executed_;
  const double stored = StoreExtended(st0, control >> 10);
  tags = static_cast<uint16_t>(tags | 3u << (2 * top));
  status = static_cast<uint16_t>((status & ~0x3800) | ((top + 1) & 7) << 11);
  int popIds[2] = {UC_X86_REG_FPTAG, UC_X86_REG_FPSW};
  void* popValues[2] = {&tags, &status};
  Check(uc_reg_write_batch(uc_, popIds, popValues, 2), "pop x87 stack");
  return stored;
}

void Machine::runFpuSnippet(std::span<const uint8_t> code) {
  if (code.size() + 1 > kSnippetMax) throw std::logic_error("FPU set-up snippet too long");
  std::vector<uint8_t> bytes(code.begin(), code.end());
  bytes.push_back(kHlt);
  write(kSnippet, bytes.data(), bytes.size());
  invalidateCode(kSnippet, kSnippetMax);
  callStart_ = executed_;
  callLimit_ = 100;
  const uint64_t before = executed_;
  run(kSnippet, kSnippet + static_cast<uint32_t>(bytes.size()), "FPU set-up");
  executed_ = before;
}

void Machine::setFpuControlWord(uint16_t cw) {
  write(kScratch, &cw, 2);
  uint8_t fldcw[6] = {0xD9, 0x2D};  // fldcw [kScratch]
  const uint32_t scratch = kScratch;
  std::memcpy(fldcw + 2, &scratch, 4);
  runFpuSnippet(fldcw);
}

uint16_t Machine::fpuControlWord() {
  uint8_t fnstcw[6] = {0xD9, 0x3D};  // fnstcw [kScratch]
  const uint32_t scratch = kScratch;
  std::memcpy(fnstcw + 2, &scratch, 4);
  runFpuSnippet(fnstcw);
  uint16_t cw;
  read(kScratch, &cw, 2);
  return cw;
}

}  // namespace guest
