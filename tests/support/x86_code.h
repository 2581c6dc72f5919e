// Small pieces of 32-bit x86 machine code for tests that run snippets in the guest machine.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace x86 {

using Code = std::vector<uint8_t>;

// `opcode` followed by a 32-bit little-endian word (an immediate or an absolute address).
inline Code With32(Code opcode, uint32_t word) {
  for (int i = 0; i < 4; ++i) opcode.push_back(static_cast<uint8_t>(word >> (8 * i)));
  return opcode;
}

// The parts one after the other.
inline Code Join(std::initializer_list<Code> parts) {
  Code code;
  for (const Code& part : parts) code.insert(code.end(), part.begin(), part.end());
  return code;
}

// push imm8 for each of `args` (last first, as stdcall wants), then mov eax, target ; call eax.
inline Code CallThrough(uint32_t target, std::initializer_list<uint8_t> args = {}) {
  Code code;
  for (auto it = std::rbegin(args); it != std::rend(args); ++it) code.insert(code.end(), {0x6A, *it});
  return Join({code, With32({0xB8}, target), {0xFF, 0xD0}});
}

}  // namespace x86
