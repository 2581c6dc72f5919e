// The guest machine: a 32-bit x86 address space in Unicorn where a gauge module's code runs.
//
// The bench calls guest routines as a small thunk in guest memory would: push the arguments,
// call the routine, (for routines returning a 64-bit float) store ST0 to memory, and halt. The
// bench does the call and the float store itself where it can, since every guest store costs
// this engine far more than a host one; each still counts as the guest instruction it stands
// for. Every call returns to the same place. Translated guest code stays cached across calls.
// Guest code reaches the bench through traps: each trap is a guest address holding
// `int 0x2e; ret N` (`nop; ret N` for leaf traps, see addTrap), so a stdcall callee pops its
// own N argument bytes in guest code. Every call runs under an instruction
// budget; a bad memory access, an illegal instruction, an exhausted budget or a broken calling
// convention ends the call with a Fault naming the routine, the guest address and the
// instruction. The engine stays alive across calls (one per machine).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text.h"  // text::HexNumber, how faults and their readers write guest addresses

struct uc_struct;
struct uc_context;

namespace guest {

enum class FaultKind { BadRead, BadWrite, BadFetch, IllegalInstruction, CpuException, Budget, CallingConvention, HostCall, HostLimit };

const char* FaultKindName(FaultKind kind);

// One record for every way a guest call can go wrong.
struct Fault : std::runtime_error {
  Fault(FaultKind kind, std::string routine, uint32_t pc, uint32_t address, std::string instruction,
        std::string detail);
  FaultKind kind;
  std::string routine;      // the routine the bench called, as the bench names it
  uint32_t pc;              // guest address of the faulting instruction
  uint32_t address;         // the memory address involved (bad read/write/fetch), else pc
  std::string instruction;  // disassembly of the faulting instruction, if readable
  std::string detail;
};

// The arguments of one trapped call, kept by value: logs hold one per call, and a trap takes at
// most 16.
class CallArgs {
 public:
  static constexpr unsigned kMax = 16;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint32_t operator[](size_t i) const { return words_[i]; }
  const uint32_t* begin() const { return words_.data(); }
  const uint32_t* end() const { return words_.data() + size_; }
  void push_back(uint32_t word);
  friend bool operator==(const CallArgs& a, const CallArgs& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
  friend bool operator==(const CallArgs& a, const std::vector<uint32_t>& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
  friend std::ostream& operator<<(std::ostream& out, const CallArgs& a);

 private:
  std::array<uint32_t, kMax> words_{};
  unsigned size_ = 0;
};

// Arguments of a trapped call, read from the guest stack ([esp+4+4*i] at the trap).
class TrapCall {
 public:
  TrapCall(class Machine& machine, uint32_t esp, unsigned argCount);
  uint32_t arg(unsigned i) const;
  int32_t argSigned(unsigned i) const { return static_cast<int32_t>(arg(i)); }
  unsigned argCount() const { return argCount_; }
  CallArgs args() const;
  uint32_t returnAddress() const;
  Machine& machine() const { return machine_; }

 private:
  Machine& machine_;
  uint32_t esp_;
  unsigned argCount_;
  std::array<uint32_t, 16> args_{};  // read at once when the stack holds them all
  bool argsRead_ = false;
};

// A routine's name as faults report it. Building names costs more than a short guest call, so
// a name can also be given as a function that makes it, run only when a fault needs the name;
// it must stay valid for the call it is given to.
class RoutineName {
 public:
  RoutineName(const std::string& name) : text_(&name) {}
  RoutineName(const char* name) : literal_(name) {}
  template <typename Make>
    requires std::is_invocable_r_v<std::string, const Make&>
  RoutineName(const Make& make)
      : make_(&make), call_([](const void* f) { return std::string((*static_cast<const Make*>(f))()); }) {}
  std::string str() const;

 private:
  const std::string* text_ = nullptr;
  const char* literal_ = nullptr;
  const void* make_ = nullptr;
  std::string (*call_)(const void*) = nullptr;
};

// A host routine reached from guest code; its result goes to EAX.
using TrapHandler = std::function<uint32_t(TrapCall&)>;

struct CallResult {
  uint32_t eax = 0;
  double st0 = 0.0;           // for routines returning a 64-bit float
  uint64_t instructions = 0;  // guest instructions this call executed, nested calls included
};

class Machine {
 public:
  // Guest address-space plan.
  static constexpr uint32_t kStackBase = 0x00100000, kStackSize = 0x00100000;
  static constexpr uint32_t kHeapBase = 0x40000000, kHeapSize = 0x01000000;
  static constexpr uint32_t kThunkBase = 0x7FFD0000, kThunkSize = 0x1000;  // read and execute only
  static constexpr uint32_t kHostDataBase = 0x7FFD1000, kHostDataSize = 0x1000;  // thunk results
  // Room for the traps of every module one machine may hold (a few dozen each).
  static constexpr uint32_t kTrapBase = 0x7FE00000, kTrapSize = 0x001D0000, kTrapStride = 8;
  // Where modules and other placed regions may go (see reserve).
  static constexpr uint32_t kPlaceLow = 0x00400000, kPlaceHigh = kTrapBase;

  static constexpr uint64_t kDefaultBudget = 1'000'000;

  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Memory. Unmapped or protected accesses from the bench throw std::runtime_error.
  void map(uint32_t address, uint32_t size, uint32_t perms);  // UC_PROT_* bits
  // The same, with the first bytes of the range given (the rest zero): no guest code has run
  // from a fresh mapping, so they go straight into it, at no cost to the engine.
  void map(uint32_t address, uint32_t size, uint32_t perms, std::span<const uint8_t> initial);
  void protect(uint32_t address, uint32_t size, uint32_t perms);
  void write(uint32_t address, const void* data, size_t size);
  void read(uint32_t address, void* data, size_t size) const;
  std::vector<uint8_t> readBytes(uint32_t address, size_t size) const;
  uint32_t read32(uint32_t address) const;
  void write32(uint32_t address, uint32_t value);
  double readDouble(uint32_t address) const;
  void writeDouble(uint32_t address, double value);
  std::string readCString(uint32_t address, size_t maxLength = 256) const;
  bool readable(uint32_t address, size_t size) const;
  // Tells the translation cache that guest code in this range changed.
  void invalidateCode(uint32_t address, uint32_t size);

  void unmap(uint32_t address, uint32_t size);  // a range mapped whole by map()

  // Guest address space for regions placed by the machine's users (module images, replaced
  // resources), so that several modules share one machine: a free range of `size` bytes, 64 KB
  // aligned, between kPlaceLow and kPlaceHigh, clear of every mapping and reservation. It is
  // `preferred` when that is free, else the lowest free range above it, else the lowest one.
  // Throws when none is left. release() unmaps what was mapped inside and frees the range.
  uint32_t reserve(uint32_t size, uint32_t preferred);
  void release(uint32_t address);
  uint64_t reservedBytes(const void* owner) const;

  // Guest heap for records the host owns (ImageRecords, picture tables, COM objects). Each
  // allocation belongs to the owner current when it was made (see setOwner), so that all of one
  // user's records can be dropped at once.
  uint32_t alloc(uint32_t size);
  void free(uint32_t address);
  void freeAll(const void* owner);
  size_t liveAllocations() const { return live_.size(); }
  size_t liveAllocations(const void* owner) const;
  uint64_t heapBytes(const void* owner) const;
  // The user the machine works for now: allocations, traps and reservations made while it is
  // current are its own, and dropOwner() frees them all (its heap records, its traps, its
  // reserved ranges and what is mapped in them).
  const void* setOwner(const void* owner) { return std::exchange(owner_, owner); }
  void dropOwner(const void* owner);
  // The machine goes away with all its users: dropOwner has nothing left to tidy.
  void retire() { retired_ = true; }

  // A guest address that runs `handler` when guest code calls it, then returns popping
  // argCount words (stdcall). `name` appears in faults and traces. A handler that never calls
  // back into guest code may say so (leaf): it then runs inside the engine's run, from a code
  // hook, which spares an interrupt and a stop and restart of the engine per call; calling guest
  // code from it is a logic error.
  enum class TrapKind { MayCallGuest, Leaf };
  uint32_t addTrap(std::string name, unsigned argCount, TrapHandler handler, TrapKind kind = TrapKind::MayCallGuest);
  const std::string& trapName(uint32_t address) const;
  bool isTrap(uint32_t address) const;
  // Frees a trap's slot for a later addTrap; until then a call to it is an unsupported host call.
  void removeTrap(uint32_t address);
  size_t liveTraps() const { return traps_.size() - freeTraps_.size(); }

  // Calls guest code at `address` with 32-bit arguments (stdcall: the callee pops them).
  CallResult call(uint32_t address, std::span<const uint32_t> args, const RoutineName& routine,
                  bool returnsDouble = false);

  // The x87 control word guest code starts from; hosts of this era leave it anywhere.
  void setFpuControlWord(uint16_t cw);
  uint16_t fpuControlWord();

  // Every top-level call may execute at most this many guest instructions, nested calls
  // included; the next one ends the call with a Budget fault naming it.
  void setBudget(uint64_t instructions) { budget_ = instructions; }
  uint64_t budget() const { return budget_; }
  uint64_t totalInstructions() const { return executed_; }

  // Optional disassembler for fault reports (returns "" if the bytes do not decode).
  std::string disassemble(uint32_t address) const;

 private:
  struct Trap {
    std::string name;
    unsigned argCount;
    TrapHandler handler;
    TrapKind kind;
    const void* owner = nullptr;
  };
  struct Frame;

  void run(uint32_t start, uint32_t returnAddress, const RoutineName& routine);
  void setEnds(std::optional<uint32_t> extra);
  void startEngine(uint32_t pc);
  // The instruction budget of the running top-level call (see setBudget).
  void startBudget(uint64_t limit);
  bool withinBudget(uint64_t more) const;
  uint64_t budgetLeft() const;
  [[noreturn]] void budgetFault(const RoutineName& routine, uint32_t pc);
  [[noreturn]] void budgetExhausted(const RoutineName& routine);
  void runFpuSnippet(std::span<const uint8_t> code);
  double storeSt0(const RoutineName& routine);
  [[noreturn]] void raiseFromError(int err, const RoutineName& routine);
  uint32_t blockInstructions(uint32_t address, uint32_t size);
  struct Decoded {
    std::vector<uint32_t> starts;  // instruction addresses
    uint32_t end;                  // where decoding stopped
  };
  Decoded decode(uint32_t address, uint32_t size, size_t limit) const;
  void settleBlock(uint32_t lastPc);

  static void OnBlock(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void OnNoAccess(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* self);
  static void OnInterrupt(uc_struct* uc, uint32_t intno, void* self);
  static void OnTrapCode(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static bool OnInvalidMemory(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* self);

  // Guest memory lives in host mappings the machine owns. The bench reads and writes it in
  // place, except pages guest code may run from: writes there go through the engine, which
  // drops translated code they change.
  struct Region {
    uint32_t base, size;
    uint8_t* host;
  };
  uint8_t* hostSpan(uint32_t address, size_t size) const;
  void writeCode(uint32_t address, const void* data, uint32_t size);
  void zero(uint32_t address, uint32_t size);
  bool executable(uint32_t address, size_t size) const;
  std::vector<Region> regions_;
  mutable size_t lastRegion_ = 0;
  std::vector<uint64_t> executablePages_ = std::vector<uint64_t>((size_t{1} << 20) / 64);  // a bit per 4 KB page

  uc_struct* uc_ = nullptr;
  std::vector<Trap> traps_;
  uint64_t budget_ = kDefaultBudget;
  uint64_t executed_ = 0;
  uint64_t callStart_ = 0;
  uint64_t callLimit_ = 0;
  int lastError_ = 0;        // uc_err of the last run
  bool budgetStop_ = false;  // the block about to run would pass the budget: stopped before it
  // The translated block running now: instructions are counted a whole block at a time as it
  // starts, and settled when a fault or trap ends it early.
  uint32_t blockStart_ = 0, blockSize_ = 0, blockCount_ = 0;
  std::unordered_map<uint64_t, uint32_t> blockCounts_;  // (address << 32 | size) -> instructions
  struct RecentCount {
    uint64_t key = ~uint64_t{0};
    uint32_t count = 0;
  };
  std::array<RecentCount, 256> recentCounts_{};  // in front of blockCounts_
  std::vector<uc_context*> saved_;  // CPU state of each nesting level, kept for reuse
  std::optional<uint32_t> pendingTrap_;  // trap index raised by the interrupt hook
  bool inLeafTrap_ = false;              // a leaf trap's handler is running inside the engine
  std::exception_ptr leafTrapError_;     // what it threw; the run stopped there
  int pendingInterrupt_ = -1;            // an interrupt other than the trap vector
  int memFaultType_ = -1;
  uint32_t memFaultAddress_ = 0;
  uint32_t memFaultPc_ = 0;
  uint32_t heapNext_ = kHeapBase;
  std::vector<std::pair<uint32_t, uint32_t>> freeList_;  // (address, size)
  struct Allocation {
    uint32_t address, size;
    const void* owner;
  };
  std::vector<Allocation> live_;
  const void* owner_ = nullptr;
  bool retired_ = false;
  struct Reservation {
    uint32_t address, size;
    const void* owner;
  };
  std::vector<Reservation> reserved_;
  std::vector<uint32_t> freeTraps_;                      // trap indexes free for reuse
  uint32_t stackTop_ = kStackBase + kStackSize - 0x100;
  int depth_ = 0;
  void* disassembler_ = nullptr;  // capstone handle
};

}  // namespace guest
