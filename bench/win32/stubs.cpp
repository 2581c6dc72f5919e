// The emulated DLLs' tables, looked up by import name, and the one trap handler every entry
// point runs behind.
#include <string>

#include "text.h"
#include "win32.h"

namespace win32 {

extern const Dll kKernel32;
extern const Dll kUser32;
extern const Dll kDsound;

namespace {

// Compares sizes first, so names of different length skip the lowered copies.
bool SameDllName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::Lower(std::string(a)) == text::Lower(std::string(b));
}

}  // namespace

const Entry* FindEntry(std::string_view dll, std::string_view function) {
  // Function names must match case for case; a miss in every table returns null.
  for (const Dll* d : {&kKernel32, &kUser32, &kDsound}) {
    if (!SameDllName(d->name, dll)) continue;
    for (const Entry& e : d->entries)
      if (function == e.name) return &e;
  }
  return nullptr;
}

guest::TrapHandler MakeTrap(Host& host, const Entry& entry, std::string countedAs) {
  if (entry.handler == nullptr) return {};
  // Captures host and entry by reference, so both must outlive the handler.
  return [&host, &entry, countedAs = std::move(countedAs)](guest::TrapCall& trap) {
    host.countCall(countedAs);
    host.noteTrap(trap);
    State& state = host.win32();
    // Only logged entries consult scripts, so unlogged calls never advance State's call counts.
    Call call(host, trap, entry.name, entry.logged ? state.scriptedResult(entry.name) : std::nullopt);
    const uint32_t result = entry.handler(call);
    if (entry.logged) state.log({entry.name, trap.args(), result});
    return result;
  };
}

}  // namespace win32
