// The guest machine on tiny code snippets: faults become reports naming routine and address,
// the call thunk marshals stdcall arguments and float results, traps reach host handlers.
#include "machine.h"
#include "x86_code.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kCode = 0x10001000;

class GuestTest : public ::testing::Test {
 protected:
  GuestTest() { machine.map(kCode & ~0xFFFu, 0x10000, UC_PROT_ALL); }
  uint32_t Load(std::vector<uint8_t> code, uint32_t at = kCode) {
    machine.write(at, code.data(), code.size());
    machine.invalidateCode(at, static_cast<uint32_t>(code.size()));
    return at;
  }
  guest::Machine machine;
};

TEST_F(GuestTest, FaultsNameRoutineAddressAndInstruction) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    guest::FaultKind kind;
    uint32_t address;          // the memory involved, else the faulting instruction's
    uint32_t pc;               // the faulting instruction
    const char* instruction;   // as disassembled, "" where nothing can be read
  };
  const std::vector<Case> cases = {
      // mov eax, 0xdeadbeef ; mov eax, [eax]
      {"bad read", {0xB8, 0xEF, 0xBE, 0xAD, 0xDE, 0x8B, 0x00}, guest::FaultKind::BadRead, 0xDEADBEEF, kCode + 5,
       "mov eax, dword ptr [eax]"},
      // mov eax, 0x10 ; mov [eax], eax
      {"bad write", {0xB8, 0x10, 0, 0, 0, 0x89, 0x00}, guest::FaultKind::BadWrite, 0x10, kCode + 5, "mov dword ptr [eax], eax"},
      // mov eax, 0x12345678 ; jmp eax
      {"bad fetch", {0xB8, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xE0}, guest::FaultKind::BadFetch, 0x12345678, 0x12345678, ""},
      // ud2
      {"illegal", {0x0F, 0x0B}, guest::FaultKind::IllegalInstruction, kCode, kCode, "ud2"},
      // xor ecx, ecx ; div ecx
      {"divide", {0x31, 0xC9, 0xF7, 0xF1}, guest::FaultKind::CpuException, kCode + 2, kCode + 2, "div ecx"},
      // jmp $
      {"runaway", {0xEB, 0xFE}, guest::FaultKind::Budget, kCode, kCode, "jmp 0x10001000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.code);
    machine.setBudget(10'000);
    try {
      machine.call(kCode, {}, "TestRoutine");
      FAIL() << "no fault";
    } catch (const guest::Fault& f) {
      EXPECT_EQ(f.kind, c.kind) << f.what();
      EXPECT_EQ(f.address, c.address) << f.what();
      EXPECT_EQ(f.pc, c.pc) << f.what();
      EXPECT_EQ(f.instruction, c.instruction) << f.what();
      EXPECT_NE(std::string(f.what()).find("TestRoutine"), std::string::npos) << f.what();
      if (*c.instruction != 0) EXPECT_NE(std::string(f.what()).find(c.instruction), std::string::npos) << f.what();
    }
    // The machine keeps working after a fault.
    Load({0xB8, 42, 0, 0, 0, 0xC3});  // mov eax, 42 ; ret
    EXPECT_EQ(machine.call(kCode, {}, "after").eax, 42u);
  }
}

TEST_F(GuestTest, TheCallThunksCannotBeRewrittenByGuestCode) {
  // mov dword [kThunkBase], 0x90909090 ; ret: the thunk every later call runs through.
  const uint32_t thunk = guest::Machine::kThunkBase;
  Load(x86::Join({x86::With32({0xC7, 0x05}, thunk), {0x90, 0x90, 0x90, 0x90, 0xC3}}));
  try {
    machine.call(kCode, {}, "Rewriter");
    FAIL() << "the thunk page took the write";
  } catch (const guest::Fault& f) {
    EXPECT_EQ(f.kind, guest::FaultKind::BadWrite);
    EXPECT_EQ(f.address, thunk);
    EXPECT_NE(std::string(f.what()).find("Rewriter"), std::string::npos) << f.what();
  }
  // Later calls, with and without a float result, still go through the thunks.
  Load({0xB8, 7, 0, 0, 0, 0xD9, 0xE8, 0xC3});  // mov eax, 7 ; fld1 ; ret
  const guest::CallResult r = machine.call(kCode, {}, "After", true);
  EXPECT_EQ(r.eax, 7u);
  EXPECT_EQ(r.st0, 1.0);
}

TEST_F(GuestTest, StdcallArgumentsRoundTripAndCalleeMustPopThem) {
  // mov eax, [esp+4] ; sub eax, [esp+8] ; ret 8
  Load({0x8B, 0x44, 0x24, 0x04, 0x2B, 0x44, 0x24, 0x08, 0xC2, 0x08, 0x00});
  const uint32_t args[] = {100, 58};
  EXPECT_EQ(machine.call(kCode, args, "Sub").eax, 42u);
  // The same routine returning with a plain ret leaves its arguments on the stack.
  Load({0x8B, 0x44, 0x24, 0x04, 0xC3});
  EXPECT_THROW(machine.call(kCode, args, "Cdecl"), guest::Fault);
}

TEST_F(GuestTest, FloatResultComesFromSt0) {
  // fld qword [esp+4] ; fadd st0, st0 ; ret 8
  Load({0xDD, 0x44, 0x24, 0x04, 0xD8, 0xC0, 0xC2, 0x08, 0x00});
  const double x = 1.25;
  uint32_t words[2];
  std::memcpy(words, &x, 8);
  const auto r = machine.call(kCode, words, "Double", true);
  EXPECT_EQ(r.st0, 2.5);
  // Every call leaves the x87 stack as it found it, so repeated calls keep working.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(machine.call(kCode, words, "Double", true).st0, 2.5);
}

// A float result is stored as the x87's own `fstp qword` stores it, under each rounding
// control, and leaves the x87 as that instruction leaves it: checked against the instruction
// itself run by the guest, for values rounding every way and encodings of every kind.
TEST_F(GuestTest, FloatResultsAreStoredAsTheX87StoresThem) {
  struct Value {
    const char* name;
    uint64_t mantissa;
    uint16_t signAndExponent;
  };
  const std::vector<Value> values = {
      {"1 + 2^-60", 0x8000000000000010, 0x3FFF},
      {"-(1 + 2^-60)", 0x8000000000000010, 0xBFFF},
      {"halfway, even", 0x8000000000000400, 0x3FFF},
      {"halfway, odd", 0x8000000000000C00, 0x3FFF},
      {"rounds into the subnormals", 0xB504F333F9DE6484, 0x3C01 - 30},
      {"below the least subnormal", 0xC000000000000000, 0x3C01 - 60},
      {"far below, negative", 0x8000000000000001, 0x8001},
      {"above the largest double", 0xFFFFFFFFFFFFFFFF, 0x43FE},
      {"far above", 0x8000000000000000, 0x7000},
      {"zero", 0, 0},
      {"negative zero", 0, 0x8000},
      {"denormal", 0x0000000000001234, 0},
      {"pseudo-denormal", 0x8000000000001234, 0},
      {"infinity", 0x8000000000000000, 0x7FFF},
      {"quiet NaN with payload", 0xC000000012345678, 0x7FFF},
      {"signaling NaN", 0x8000000012345678, 0xFFFF},
      {"unnormal", 0x4000000000000000, 0x3FFF},
      {"pseudo-infinity", 0x0000000000000000, 0x7FFF},
  };
  constexpr uint32_t kData = kCode + 0x800, kControl = kData, kValue = kData + 0x10, kStored = kData + 0x20, kEnv = kData + 0x40;
  using x86::Join;
  const auto at = x86::With32;  // an instruction whose operand is a 32-bit address
  const std::vector<uint8_t> load = Join({at({0xD9, 0x2D}, kControl), at({0xDB, 0x2D}, kValue)});  // fldcw [kControl] ; fld tword [kValue]
  const std::vector<uint8_t> stores = Join({at({0xDD, 0x1D}, kStored), {0xC3}});  // fstp qword [kStored] ; ret
  const uint32_t returns = Load(Join({load, {0xC3}}), kCode);
  const uint32_t storesItself = Load(Join({load, stores}), kCode + 0x100);
  const uint32_t readState = Load(Join({at({0xD9, 0x35}, kEnv), at({0xD9, 0x2D}, kEnv), {0xC3}}), kCode + 0x200);  // fnstenv [kEnv] ; fldcw [kEnv] ; ret
  const uint32_t reset = Load({0xDB, 0xE3, 0xC3}, kCode + 0x280);  // fninit ; ret
  auto x87 = [&] {  // control, status and tag words
    machine.call(readState, {}, "state");
    return machine.readBytes(kEnv, 12);
  };
  for (uint16_t rc = 0; rc < 4; ++rc) {
    const uint16_t control = static_cast<uint16_t>(0x027F | rc << 10);
    machine.write(kControl, &control, 2);
    for (const Value& v : values) {
      SCOPED_TRACE(std::string(v.name) + ", rounding control " + std::to_string(rc));
      machine.write(kValue, &v.mantissa, 8);
      machine.write(kValue + 8, &v.signAndExponent, 2);
      machine.call(reset, {}, "reset");
      const auto before = machine.totalInstructions();
      const auto r = machine.call(returns, {}, "returns", true);
      EXPECT_EQ(machine.totalInstructions() - before, 3u + 2u);  // the routine's three, the thunk's call and fstp
      const std::vector<uint8_t> afterResult = x87();
      machine.call(reset, {}, "reset");
      machine.call(storesItself, {}, "stores");
      const std::vector<uint8_t> afterStore = x87();
      uint64_t expected, got;
      std::memcpy(&got, &r.st0, 8);
      machine.read(kStored, &expected, 8);
      EXPECT_EQ(got, expected) << std::hex << got << " vs " << expected;
      EXPECT_EQ(afterResult, afterStore);
    }
  }
  // A routine that leaves the x87 stack empty gets what the instruction stores from an empty
  // register, and the same pop.
  const uint32_t empty = Load({0xC3}, kCode + 0x300);
  const uint32_t emptyStores = Load(stores, kCode + 0x380);
  machine.call(reset, {}, "reset");
  machine.call(empty, {}, "empty", true);
  const std::vector<uint8_t> afterEmpty = x87();
  machine.call(reset, {}, "reset");
  machine.call(emptyStores, {}, "empty, stores");
  EXPECT_EQ(afterEmpty, x87());
}

TEST_F(GuestTest, TrapsReachHostHandlersAndMayCallBackIntoGuest) {
  // Callback routine: mov eax, [esp+4] ; add eax, 1 ; ret 4
  const uint32_t callback = Load({0x8B, 0x44, 0x24, 0x04, 0x83, 0xC0, 0x01, 0xC2, 0x04, 0x00}, kCode + 0x100);
  std::vector<uint32_t> seen;
  const uint32_t trap = machine.addTrap("HostTwice", 2, [&](guest::TrapCall& call) {
    seen = {call.arg(0), call.arg(1)};
    const uint32_t inner[] = {call.arg(0)};
    return call.machine().call(callback, inner, "callback").eax * 2;
  });
  // push 7 ; push 5 ; mov eax, trap ; call eax ; add eax, 1000 ; ret
  Load(x86::Join({x86::CallThrough(trap, {5, 7}), {0x05, 0xE8, 0x03, 0x00, 0x00, 0xC3}}));
  const auto r = machine.call(kCode, {}, "Caller");
  EXPECT_EQ(r.eax, (5u + 1u) * 2u + 1000u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{5, 7}));
  EXPECT_EQ(machine.trapName(trap), "HostTwice");
}

// A leaf trap's handler runs while the engine waits: same arguments, result and counts as any
// trap; what it throws comes out of the call unchanged; guest code called from it is refused.
TEST_F(GuestTest, LeafTrapsRunInsideTheRunAndKeepTheirErrors) {
  enum class Does { Answer, Throw, CallGuest };
  Does does = Does::Answer;
  std::vector<uint32_t> seen;
  const uint32_t inner = Load({0xB8, 7, 0, 0, 0, 0xC3}, kCode + 0x100);  // mov eax, 7 ; ret
  const uint32_t trap = machine.addTrap("HostLeaf", 2, [&](guest::TrapCall& call) -> uint32_t {
    seen = {call.arg(0), call.arg(1)};
    if (does == Does::Throw) throw std::runtime_error("HostLeaf on 0x5, which is not a live object");
    if (does == Does::CallGuest) return call.machine().call(inner, {}, "inner").eax;
    return call.arg(0) * 10 + call.arg(1);
  }, guest::Machine::TrapKind::Leaf);
  // push 7 ; push 5 ; mov eax, trap ; call eax ; add eax, 1000 ; ret
  Load(x86::Join({x86::CallThrough(trap, {5, 7}), {0x05, 0xE8, 0x03, 0x00, 0x00, 0xC3}}));
  const auto r = machine.call(kCode, {}, "Caller");
  EXPECT_EQ(r.eax, 57u + 1000u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{5, 7}));
  EXPECT_EQ(r.instructions, 6u + 2u);  // the caller's six, the trap's int and ret

  does = Does::Throw;
  try {
    machine.call(kCode, {}, "Caller");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "HostLeaf on 0x5, which is not a live object");
  }
  does = Does::CallGuest;
  EXPECT_THROW(machine.call(kCode, {}, "Caller"), std::logic_error);
  // The machine is whole afterwards.
  does = Does::Answer;
  EXPECT_EQ(machine.call(kCode, {}, "Caller").eax, 57u + 1000u);
  EXPECT_EQ(machine.call(inner, {}, "inner").eax, 7u);
}

TEST_F(GuestTest, TrapWithoutHandlerIsAFaultNamingIt) {
  const uint32_t trap = machine.addTrap("slot 5 (not implemented by the bench)", 0, nullptr);
  Load(x86::Join({x86::CallThrough(trap), {0xC3}}));  // mov eax, trap ; call eax ; ret
  try {
    machine.call(kCode, {}, "Caller");
    FAIL();
  } catch (const guest::Fault& f) {
    EXPECT_EQ(f.kind, guest::FaultKind::HostCall);
    EXPECT_NE(std::string(f.what()).find("slot 5"), std::string::npos) << f.what();
  }
}

TEST_F(GuestTest, InstructionCountsAreExactAndRepeatable) {
  // mov eax, 1 ; add eax, 2 ; ret
  Load({0xB8, 0x01, 0, 0, 0, 0x83, 0xC0, 0x02, 0xC3});
  EXPECT_EQ(machine.call(kCode, {}, "Three").instructions, 3u);
  EXPECT_EQ(machine.call(kCode, {}, "Three").instructions, 3u);
  // mov ecx, 5 ; l: dec ecx ; jnz l ; ret: a block run over and over
  Load({0xB9, 5, 0, 0, 0, 0x49, 0x75, 0xFD, 0xC3});
  EXPECT_EQ(machine.call(kCode, {}, "Loop").instructions, 1u + 5u * 2u + 1u);
  // A host trap's own `int` and `ret` count, and so does a guest call made from its handler.
  const uint32_t inner = Load({0xB8, 7, 0, 0, 0, 0xC3}, kCode + 0x100);  // mov eax, 7 ; ret
  const uint32_t trap = machine.addTrap("Inner", 0, [&](guest::TrapCall& c) { return c.machine().call(inner, {}, "inner").eax; });
  Load(x86::Join({x86::CallThrough(trap), {0xC3}}));  // mov eax, trap ; call eax ; ret
  // Outer: mov, call, ret; the trap: int, ret; inner: mov, ret; and the bench's own call into
  // the inner routine, which runs inside the outer call.
  EXPECT_EQ(machine.call(kCode, {}, "Outer").instructions, 3u + 2u + 2u + 1u);
}

// Instructions are counted a translated block at a time; a fault or the budget ending a block
// part-way must leave the count at exactly what ran, the faulting instruction included. (The
// machine's total also holds the one instruction of the bench's call into the routine.)
TEST_F(GuestTest, FaultsInsideABlockCountOnlyWhatRan) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    guest::FaultKind kind;
    uint32_t pc;
    uint64_t ran;
  };
  const std::vector<Case> cases = {
      // mov ebx, 1 ; mov eax, 0xdeadbeef ; mov eax, [eax] ; mov ebx, 2 ; ret
      {"bad read", {0xBB, 1, 0, 0, 0, 0xB8, 0xEF, 0xBE, 0xAD, 0xDE, 0x8B, 0x00, 0xBB, 2, 0, 0, 0, 0xC3},
       guest::FaultKind::BadRead, kCode + 10, 1 + 3},
      // xor ecx, ecx ; nop ; div ecx ; nop ; ret
      {"divide", {0x31, 0xC9, 0x90, 0xF7, 0xF1, 0x90, 0xC3}, guest::FaultKind::CpuException, kCode + 3, 1 + 3},
      // l: inc eax ; inc eax ; jmp l, under a budget of 11: the 12th instruction is the second inc
      {"budget", {0x40, 0x40, 0xEB, 0xFC}, guest::FaultKind::Budget, kCode + 1, 1 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.code);
    machine.setBudget(11);
    const uint64_t before = machine.totalInstructions();
    try {
      machine.call(kCode, {}, "Partial");
      FAIL() << "no fault";
    } catch (const guest::Fault& f) {
      EXPECT_EQ(f.kind, c.kind) << f.what();
      EXPECT_EQ(f.pc, c.pc) << f.what();
    }
    EXPECT_EQ(machine.totalInstructions() - before, c.ran);
  }
  // The block the budget cut short runs whole again afterwards: ecx = 3 ; l: dec ecx ; jnz l ; ret
  Load({0xB9, 3, 0, 0, 0, 0x49, 0x75, 0xFD, 0xC3});
  machine.setBudget(3);
  EXPECT_THROW(machine.call(kCode, {}, "Cut"), guest::Fault);
  machine.setBudget(100);
  EXPECT_EQ(machine.call(kCode, {}, "Whole").instructions, 1u + 3u * 2u + 1u);
  EXPECT_EQ(machine.call(kCode, {}, "Whole").instructions, 1u + 3u * 2u + 1u);
  // A call may use its whole budget, float result and all.
  machine.setBudget(1 + 8);
  EXPECT_EQ(machine.call(kCode, {}, "Exact").instructions, 8u);
  Load({0xD9, 0xE8, 0xC3});  // fld1 ; ret
  machine.setBudget(1 + 2 + 1);
  EXPECT_EQ(machine.call(kCode, {}, "ExactFloat", true).st0, 1.0);
  machine.setBudget(1 + 2);
  EXPECT_THROW(machine.call(kCode, {}, "OneOver", true), guest::Fault);
}

// The control word as guest code sees it (fnstcw), and as it rounds: 1/3 under the guest's
// control word, stored by the guest as a double.
TEST_F(GuestTest, FpuStartsInitialisedAndControlWordIsSettable) {
  constexpr uint32_t kStored = kCode + 0x800, kThree = kCode + 0x810, kThird = kCode + 0x820;
  const uint32_t three = 3;
  machine.write(kThree, &three, 4);
  const uint32_t readControl = Load(x86::Join({x86::With32({0xD9, 0x3D}, kStored), {0xC3}}), kCode);  // fnstcw [kStored] ; ret
  // fld1 ; fidiv dword [kThree] ; fstp qword [kThird] ; ret
  const uint32_t third = Load(x86::Join({{0xD9, 0xE8}, x86::With32({0xDA, 0x35}, kThree), x86::With32({0xDD, 0x1D}, kThird), {0xC3}}),
                              kCode + 0x100);
  const auto guestControl = [&] {
    machine.call(readControl, {}, "fnstcw");
    uint16_t word = 0;
    machine.read(kStored, &word, 2);
    return word;
  };
  const auto guestThird = [&] {
    machine.call(third, {}, "third");
    uint64_t bits = 0;
    machine.read(kThird, &bits, 8);
    return bits;
  };
  // Initialised as after fninit: all exceptions masked, 64-bit precision, round to nearest.
  EXPECT_EQ(guestControl(), 0x027F);
  EXPECT_EQ(machine.fpuControlWord(), 0x027F);
  EXPECT_EQ(guestThird(), 0x3FD5555555555555u) << "1/3 rounded to nearest";
  // 24-bit precision, round up: 1/3 as the float just above it, 0x3EAAAAAB.
  machine.setFpuControlWord(0x087F);
  EXPECT_EQ(guestControl(), 0x087F);
  EXPECT_EQ(guestThird(), 0x3FD5555560000000u) << "1/3 rounded up to 24 bits";
  EXPECT_EQ(machine.fpuControlWord(), 0x087F);
  // 64-bit precision, toward zero.
  machine.setFpuControlWord(0x0F7F);
  EXPECT_EQ(guestControl(), 0x0F7F);
  EXPECT_EQ(guestThird(), 0x3FD5555555555555u) << "1/3 chopped: the same as nearest";
}

TEST_F(GuestTest, HeapReusesFreedBlocksAndZeroesThem) {
  const uint32_t a = machine.alloc(40);
  machine.write32(a, 0xFFFFFFFF);
  machine.free(a);
  const uint32_t b = machine.alloc(40);
  EXPECT_EQ(a, b);
  EXPECT_EQ(machine.read32(b), 0u);
  EXPECT_THROW(machine.free(b + 4), std::runtime_error);
  EXPECT_EQ(machine.liveAllocations(), 1u);
}

}  // namespace
