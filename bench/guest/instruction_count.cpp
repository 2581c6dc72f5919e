// Guest instructions counted a translated block at a time, and the instruction budget of a call.
#include "machine.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <string>

#include "engine.h"

namespace guest {

using namespace engine;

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
  if (!m->withinBudget(charged)) {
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

// The block at EIP would take the call past its budget and was stopped before its first
// instruction. Runs the instructions still allowed (they end inside that block, which is
// straight-line code) and reports the one after them.
void Machine::budgetExhausted(const RoutineName& routine) {
  uint32_t eip = 0;
  uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
  const uint64_t left = budgetLeft();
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
  budgetFault(routine, eip);
}

// The budget of the running top-level call. Every guest instruction is charged against it: the
// blocks as they start (OnBlock), and the thunk's call and float store the bench does itself.
void Machine::startBudget(uint64_t limit) {
  callStart_ = executed_;
  callLimit_ = limit;
}

bool Machine::withinBudget(uint64_t more) const { return executed_ - callStart_ + more <= callLimit_; }

uint64_t Machine::budgetLeft() const { return callLimit_ - (executed_ - callStart_); }

void Machine::budgetFault(const RoutineName& routine, uint32_t pc) {
  throw Fault(FaultKind::Budget, routine.str(), pc, pc, disassemble(pc), "more than " + std::to_string(callLimit_) + " instructions");
}

}  // namespace guest
