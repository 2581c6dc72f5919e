// The machine itself: the engine and its hooks set up, and a guest call run to its end.
#include "machine.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "engine.h"
#include "platform/memory.h"

namespace guest {

using namespace engine;

Machine::Machine() {
  // The emulator asks for transparent huge pages on its translation buffer: every engine would
  // then hold a whole 2 MB page (and the kernel's collapsing daemon fill more) for the few KB of
  // code a gauge translates. The process's own memory gains nothing from them either.
  platform::AvoidHugePages();
  // Unicorn maps its translation buffer when the first memory is mapped, and when that fails it
  // prints a line and exits the process. Try the same mapping first, so that a machine that
  // cannot be made is an error the caller can report.
  if (!platform::CanAllocateExecutable(kTranslationBufferBytes))
    throw std::runtime_error("cannot make a guest machine: no room for the emulator's " +
                             std::to_string(kTranslationBufferBytes >> 20) + " MB translation buffer");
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
  for (const Region& region : regions_) platform::FreePages(region.host, region.size);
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

  if (outer) startBudget(budget_);
  // The call itself.
  if (!withinBudget(1)) budgetFault(routine, thunk);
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

}  // namespace guest
