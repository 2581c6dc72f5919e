// user32.dll: the foreground window a module hands DirectSound for its cooperative level.
#include "win32.h"

namespace win32 {
namespace {

uint32_t GetForegroundWindow(Call& c) { return c.state().foregroundWindow; }

constexpr Entry kEntries[] = {
    {"GetForegroundWindow", 0, GetForegroundWindow, /*logged=*/false},
};

}  // namespace

extern const Dll kUser32 = {"user32.dll", kEntries};

}  // namespace win32
