// What the emulated DLLs need from the module they serve, and all they see of it: its guest
// machine, its image and where it is loaded, their own per-module State, and a few places to
// report to. The host implements it; nothing in this folder includes the host's headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine.h"
#include "pe/pe.h"

namespace win32 {

struct State;

class Host {
 public:
  virtual guest::Machine& machine() = 0;
  virtual State& win32() = 0;
  virtual const pe::Image& image() const = 0;
  virtual uint32_t base() const = 0;  // the module's load address, also its instance handle
  virtual bool keepsInstanceHandle() const = 0;

  // Tells the user something about the module's use of the platform (a load-time or run-time note).
  virtual void note(const std::string& text) = 0;
  // A call of an emulated entry point, counted under `name`; the trap that made it.
  virtual void countCall(std::string_view name) = 0;
  virtual void noteTrap(const guest::TrapCall& call) = 0;
  // Host memory a module spends through the platform (sound buffers), and gives back.
  virtual void chargeHostMemory(uint64_t bytes, const std::string& what) = 0;
  virtual void releaseHostMemory(uint64_t bytes) = 0;
  // A sound played: the WAVE resource it came from (0 if none), its format record and samples.
  virtual void playSound(uint16_t resourceId, std::vector<uint8_t> format, std::vector<uint8_t> samples) = 0;

  virtual ~Host() = default;
};

}  // namespace win32
