// The float thunk's store of ST0, and the x87 state guest code starts from.
#include "machine.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <vector>

#include "engine.h"

namespace guest {

using namespace engine;

namespace {

// Instructions an FPU set-up snippet may run: a handful, far below this.
constexpr uint64_t kSnippetBudget = 100;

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
  if (!withinBudget(1)) budgetFault(routine, fstp);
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
  startBudget(kSnippetBudget);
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
