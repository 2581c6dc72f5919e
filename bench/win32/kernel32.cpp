// kernel32.dll: the resource calls a module uses to find its own WAVE resources, and the
// per-module State behind every stub (scripted failures, resource overrides).
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

#include "text.h"
#include "win32.h"

namespace win32 {

// State: scripted results ---------------------------------------------------------------------

void State::failCall(const std::string& api, uint32_t result, uint64_t nthCall) {
  // Scripts are only appended; a duplicate (api, nthCall) shadows the earlier one, since
  // scriptedResult searches from the newest.
  scripts_.push_back({api, result, nthCall});
}

// Looks up without inserting, so an api never called reads 0, and failNextCall then targets call
// number 1.
uint64_t State::callCount(const std::string& api) const {
  auto it = scriptCalls_.find(api);
  return it == scriptCalls_.end() ? 0 : it->second;
}

// Counts the call before matching, so the first call is number 1 and every call advances the count
// whether or not a script answers it. Example: after failCall("LockResource", 0, 2), the first
// call gets nullopt and the second gets 0.
std::optional<uint32_t> State::scriptedResult(std::string_view api) {
  auto counted = scriptCalls_.find(api);
  if (counted == scriptCalls_.end()) counted = scriptCalls_.emplace(std::string(api), 0).first;
  const uint64_t n = ++counted->second;
  // The latest script that matches wins, so a test can override an earlier one.
  for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it)
    if (it->api == api && (it->nthCall == kEveryCall || it->nthCall == n)) return it->result;
  return std::nullopt;
}

void State::log(ApiCall call) {
  // Drops the oldest entry once the deque holds kApiLogEntries, so the 4097th call evicts the
  // first.
  if (apiLog.size() >= kApiLogEntries) apiLog.pop_front();
  apiLog.push_back(std::move(call));
}

// State: resource overrides -------------------------------------------------------------------

namespace {

// An integer id never equals a string name; string names compare without regard to case.
bool SameName(const pe::ResName& a, const pe::ResName& b) {
  if (a.isId != b.isId) return false;
  if (a.isId) return a.id == b.id;
  return text::Lower(a.name) == text::Lower(b.name);
}

}  // namespace

State::ResourceOverride* State::findOverride(const pe::ResName& type, const pe::ResName& name) {
  // Overrides are keyed by a 16-bit id, so a resource named by a string always comes from the
  // module itself.
  if (!name.isId) return nullptr;
  for (ResourceOverride& o : overrides_)
    if (o.id == name.id && SameName(o.type, type)) return &o;
  return nullptr;
}

void State::replaceResource(const pe::ResName& type, uint16_t id, std::vector<uint8_t> bytes) {
  // Keeps at least one page of the stride unmapped after the bytes: at the limit 0x1FF000,
  // MapOverride maps 0x1FF000 bytes and the stride's last 0x1000 stay unmapped.
  if (bytes.size() > kOverrideStride - 0x1000) throw std::invalid_argument("replacement resource too large");
  // Erasing first keeps one override per (type, id); the new one has address 0, so the next
  // FindResourceA maps its bytes anew.
  std::erase_if(overrides_, [&](const ResourceOverride& o) { return o.id == id && SameName(o.type, type); });
  overrides_.push_back({type, id, std::move(bytes), 0});
}

void State::removeResource(const pe::ResName& type, uint16_t id) {
  std::erase_if(overrides_, [&](const ResourceOverride& o) { return o.id == id && SameName(o.type, type); });
  // An override with no bytes makes FindResourceA return 0 instead of falling back to the module's
  // resource.
  overrides_.push_back({type, id, std::nullopt, 0});
}

void State::restoreResource(const pe::ResName& type, uint16_t id) {
  std::erase_if(overrides_, [&](const ResourceOverride& o) { return o.id == id && SameName(o.type, type); });
}

// The stubs -------------------------------------------------------------------------------------

namespace {

// An integer resource name is an address below 0x10000; otherwise a zero-terminated string.
pe::ResName ReadResName(guest::Machine& g, uint32_t value) {
  pe::ResName name;
  if (value < 0x10000) {
    name.isId = true;
    name.id = static_cast<uint16_t>(value);
  } else {
    name.isId = false;
    name.name = g.readCString(value);
    for (char& c : name.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// Only a string-named type counts; an integer type id is never WAVE.
bool IsWave(const pe::ResName& type) { return !type.isId && SameName(type, pe::ResName::fromName("WAVE")); }

// Maps replacement bytes read-only so that they end where an unmapped page begins.
uint32_t MapOverride(Host& m, State::ResourceOverride& o) {
  State& s = m.win32();
  // Each mapping takes a fresh slot, a remap after replaceResource included; this throws once
  // kOverrideSlots slots are held.
  if (s.overrideSlots.size() >= State::kOverrideSlots) throw std::runtime_error("too many replaced resources");
  const uint32_t slot = m.machine().reserve(State::kOverrideStride, 0x60000000);
  s.overrideSlots.push_back(slot);
  const uint32_t size = static_cast<uint32_t>(o.bytes->size());
  // Rounds up to whole pages, at least one. Example: size 0x1234 gives pages 0x2000 and address
  // slot + 0xDCC, so the last byte is at slot + 0x1FFF. Size 0 maps one page and returns slot +
  // 0x1000.
  const uint32_t pages = std::max<uint32_t>(0x1000, (size + 0xFFF) & ~0xFFFu);
  // Mapped writable only long enough to copy the bytes in; protect then makes the pages read-only.
  m.machine().map(slot, pages, UC_PROT_READ | UC_PROT_WRITE);
  const uint32_t address = slot + pages - size;
  if (size != 0) m.machine().write(address, o.bytes->data(), size);
  m.machine().protect(slot, pages, UC_PROT_READ);
  return address;
}

// FindResourceA(module, name, type) -> resource handle or 0.
uint32_t FindResourceA(Call& c) {
  // A scripted result returns before any lookup, so no handle is handed out.
  if (c.scripted()) return *c.scripted();
  Host& m = c.host();
  State& s = c.state();
  // The module handle must equal the load address; 0 or any other handle gets a note and 0.
  if (c.arg(0) != m.base()) {  // only the module's own resources
    m.note("FindResourceA was given module handle " + text::HexNumber(c.arg(0)) + ", not this module's " + text::HexNumber(m.base()) +
           (m.keepsInstanceHandle() ? "" : ": the entry routine does not keep its instance handle") +
           ", so the module's own resources (its sounds) are not found");
    return 0;
  }
  const pe::ResName name = ReadResName(c.machine(), c.arg(1));
  const pe::ResName type = ReadResName(c.machine(), c.arg(2));
  ResourceHandle found;
  // Overrides win over the image's resources: a removed one answers 0, and a replaced one is
  // mapped on its first find and reused after.
  if (State::ResourceOverride* o = s.findOverride(type, name)) {
    if (!o->bytes) return 0;
    if (o->address == 0) o->address = MapOverride(m, *o);
    found = {o->address, static_cast<uint32_t>(o->bytes->size()), type, name};
  } else {
    const pe::Resource* r = nullptr;
    for (const pe::Resource& candidate : m.image().resources)
      if (SameName(candidate.type, type) && SameName(candidate.name, name)) {
        r = &candidate;
        break;
      }
    if (r == nullptr) return 0;
    found = {m.base() + r->dataRva, r->size, type, name};
  }
  // A resource already handed out, matched by address and size, keeps its handle.
  for (const auto& [handle, known] : s.resources)
    if (known.address == found.address && known.size == found.size) return handle;
  // Handles start at 0x00A00010 and step by 0x10: 0x00A00010, then 0x00A00020, and so on.
  const uint32_t handle = s.nextResourceHandle;
  s.nextResourceHandle += 0x10;
  s.resources[handle] = std::move(found);
  return handle;
}

// LoadResource(module, handle) -> a handle for LockResource; we hand back the same handle.
uint32_t LoadResource(Call& c) {
  if (c.scripted()) return *c.scripted();
  // Returns the same handle only if FindResourceA handed it out; LockResource and SizeofResource
  // look it up again.
  return c.state().resources.count(c.arg(1)) != 0 ? c.arg(1) : 0;
}

// LockResource(handle) -> address of the resource bytes in guest memory.
uint32_t LockResource(Call& c) {
  if (c.scripted()) return *c.scripted();
  State& s = c.state();
  auto it = s.resources.find(c.arg(0));
  if (it == s.resources.end()) return 0;
  const ResourceHandle& r = it->second;
  // Records integer-named WAVE resources by address; locking the same one again overwrites the
  // entry with the same values.
  if (IsWave(r.type) && r.name.isId) s.lockedWaves[r.address] = {r.size, r.name.id};
  return r.address;
}

// SizeofResource(module, handle) -> the resource's size in bytes.
uint32_t SizeofResource(Call& c) {
  if (c.scripted()) return *c.scripted();
  auto it = c.state().resources.find(c.arg(1));
  return it == c.state().resources.end() ? 0 : it->second.size;
}

// Each argCount is the number of stdcall arguments the trap pops.
constexpr Entry kEntries[] = {
    {"FindResourceA", 3, FindResourceA},
    {"LoadResource", 2, LoadResource},
    {"LockResource", 1, LockResource},
    {"SizeofResource", 2, SizeofResource},
};

}  // namespace

extern const Dll kKernel32 = {"kernel32.dll", kEntries};

}  // namespace win32
