// What the machine's source files share about the engine: the layout of the thunk page, the
// trap vector, and the check on engine calls.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "machine.h"

namespace guest::engine {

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

inline void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace guest::engine
