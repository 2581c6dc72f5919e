// Traps: guest addresses that run host routines, and the arguments such a routine reads.
#include "machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <exception>
#include <ostream>

#include "engine.h"

namespace guest {

using namespace engine;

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
  if (!isTrap(address)) throw std::logic_error("removeTrap of " + text::HexNumber(address) + ", which is not a trap");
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

}  // namespace guest
