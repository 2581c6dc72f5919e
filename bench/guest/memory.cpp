// Guest memory: mappings, the address space placed regions share, and the bench's reads and
// writes of guest bytes.
#include "machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine.h"
#include "platform/memory.h"

namespace guest {

using namespace engine;

void Machine::map(uint32_t address, uint32_t size, uint32_t perms) { map(address, size, perms, {}); }

// Preconditions: size is nonzero, address and size are whole 4 KB pages, the range ends at or
// below 4 GB, and `initial` fits inside it. Anything else is handed to Check as UC_ERR_ARG. For
// example, 0x00400000 with 0x3000 bytes passes, but 0x00400800 does not.
void Machine::map(uint32_t address, uint32_t size, uint32_t perms, std::span<const uint8_t> initial) {
  const std::string what = "map " + text::HexNumber(address);
  if (size == 0 || address % 0x1000 != 0 || size % 0x1000 != 0 || uint64_t{address} + size > (uint64_t{1} << 32) ||
      initial.size() > size)
    Check(UC_ERR_ARG, what.c_str());
  // The machine allocates the host pages itself and gives them to the engine. The entry in
  // regions_ then lets the bench read and write them in place without going through the engine.
  void* host = platform::AllocatePages(size);
  if (host == nullptr) throw std::runtime_error(what + ": no host memory for " + std::to_string(size) + " bytes");
  if (!initial.empty()) {
    // The pages about to be written are provided in one call rather than one trap each.
    platform::PrepareForWriting(host, initial.size());
    std::memcpy(host, initial.data(), initial.size());
  }
  if (const uc_err err = uc_mem_map_ptr(uc_, address, size, perms, host); err != UC_ERR_OK) {
    // If the engine refuses the mapping, the host pages are freed before the error is reported, so
    // a failed map leaves nothing behind.
    platform::FreePages(host, size);
    Check(err, what.c_str());
  }
  regions_.push_back({address, size, static_cast<uint8_t*>(host)});
  // executablePages_ holds one bit per 4 KB page: word page/64, bit page%64. For example,
  // kTrapBase 0x7FE00000 is page 0x7FE00, which is word 0x1FF8, bit 0. The loop bound is computed
  // in 64 bits, so a mapping that ends exactly at 4 GB does not wrap to zero.
  for (uint32_t page = address >> 12; page < (uint64_t{address} + size) >> 12; ++page) {
    if (perms & UC_PROT_EXEC) executablePages_[page / 64] |= uint64_t{1} << (page % 64);
  }
}

void Machine::unmap(uint32_t address, uint32_t size) {
  // Only a region recorded with this exact base and size can be unmapped; part of a mapping, or
  // two mappings at once, is rejected.
  auto it = std::find_if(regions_.begin(), regions_.end(), [&](const Region& r) { return r.base == address && r.size == size; });
  if (it == regions_.end()) throw std::logic_error("unmap of " + text::HexNumber(address) + ", which is not a mapping of its own");
  // Translated code is dropped while the bytes are still mapped, before the engine unmaps them and
  // the host pages are freed.
  invalidateCode(address, size);
  Check(uc_mem_unmap(uc_, address, size), ("unmap " + text::HexNumber(address)).c_str());
  platform::FreePages(it->host, it->size);
  regions_.erase(it);
  // erase shifts the later regions down, so the cached index could now name a different region or
  // run past the end.
  lastRegion_ = 0;
  for (uint32_t page = address >> 12; page < (uint64_t{address} + size) >> 12; ++page)
    executablePages_[page / 64] &= ~(uint64_t{1} << (page % 64));
}

uint32_t Machine::reserve(uint32_t size, uint32_t preferred) {
  constexpr uint32_t kGrain = 0x10000;
  // The length is rounded up to 64 KB, so 0x12345 bytes reserve 0x20000. reservedBytes counts this
  // rounded length.
  const uint64_t length = (uint64_t{size} + kGrain - 1) & ~uint64_t{kGrain - 1};
  if (size == 0 || length > kPlaceHigh - kPlaceLow) throw std::runtime_error("no guest address space for " + text::HexNumber(size) + " bytes");
  // Busy ranges, sorted: mappings and reservations.
  std::vector<std::pair<uint64_t, uint64_t>> busy;
  for (const Region& r : regions_) busy.emplace_back(r.base, uint64_t{r.base} + r.size);
  for (const Reservation& r : reserved_) busy.emplace_back(r.address, uint64_t{r.address} + r.size);
  // Mappings and reservations can overlap here, since a module's mappings lie inside its
  // reservation. fits tests against every busy range, so the overlap does no harm.
  std::sort(busy.begin(), busy.end());
  const auto fits = [&](uint64_t at) {
    if (at < kPlaceLow || at + length > kPlaceHigh) return false;
    return std::none_of(busy.begin(), busy.end(), [&](const auto& b) { return at < b.second && at + length > b.first; });
  };
  // The lowest free start at or above `from`: only `from` and the ends of busy ranges qualify.
  const auto firstFrom = [&](uint64_t from) -> std::optional<uint64_t> {
    // Candidates are `from`, rounded up to 64 KB, and the rounded-up end of each busy range. A
    // free gap can only start at one of these.
    from = (from + kGrain - 1) & ~uint64_t{kGrain - 1};
    if (fits(from)) return from;
    for (const auto& b : busy) {
      const uint64_t at = (b.second + kGrain - 1) & ~uint64_t{kGrain - 1};
      if (at >= from && fits(at)) return at;
    }
    return std::nullopt;
  };
  // The preferred address is taken as it stands only when it is already 64 KB aligned. An
  // unaligned one goes to firstFrom, which rounds it up.
  std::optional<uint64_t> at = preferred % kGrain == 0 && fits(preferred) ? std::optional<uint64_t>(preferred) : std::nullopt;
  if (!at) at = firstFrom(std::max<uint64_t>(preferred, kPlaceLow));
  if (!at) at = firstFrom(kPlaceLow);
  if (!at) throw std::runtime_error("no guest address space left for " + text::HexNumber(size) + " bytes");
  // The range is only recorded, not mapped. It belongs to the owner current at this call, which is
  // what dropOwner matches on.
  reserved_.push_back({static_cast<uint32_t>(*at), static_cast<uint32_t>(length), owner_});
  return static_cast<uint32_t>(*at);
}

void Machine::release(uint32_t address) {
  auto it = std::find_if(reserved_.begin(), reserved_.end(), [&](const Reservation& r) { return r.address == address; });
  if (it == reserved_.end()) throw std::logic_error("release of " + text::HexNumber(address) + ", which is not reserved");
  const uint64_t end = uint64_t{it->address} + it->size;
  // The regions are gathered first because unmap erases from regions_, which would invalidate a
  // loop still walking it. Only regions lying wholly inside the reservation are unmapped.
  std::vector<Region> inside;
  for (const Region& r : regions_)
    if (r.base >= address && r.base + uint64_t{r.size} <= end) inside.push_back(r);
  for (const Region& r : inside) unmap(r.base, r.size);
  std::erase_if(reserved_, [&](const Reservation& r) { return r.address == address; });
}

uint64_t Machine::reservedBytes(const void* owner) const {
  uint64_t total = 0;
  for (const Reservation& r : reserved_)
    if (r.owner == owner) total += r.size;
  return total;
}

// The engine's protection changes first; then the page bits follow it.
void Machine::protect(uint32_t address, uint32_t size, uint32_t perms) {
  Check(uc_mem_protect(uc_, address, size, perms), ("protect " + text::HexNumber(address)).c_str());
  bool nowExecutable = false;
  for (uint32_t page = address >> 12; page < (uint64_t{address} + size) >> 12; ++page) {
    const uint64_t bit = uint64_t{1} << (page % 64);
    if (perms & UC_PROT_EXEC) {
      // nowExecutable is set only when a page gains execute permission it lacked. Removing execute
      // permission needs no cache drop here.
      nowExecutable |= (executablePages_[page / 64] & bit) == 0;
      executablePages_[page / 64] |= bit;
    } else {
      executablePages_[page / 64] &= ~bit;
    }
  }
  // The bench wrote those pages in place while no code could run from them: code translated
  // from them before then is out of date.
  if (nowExecutable) invalidateCode(address, size);
}

// The host address of guest bytes [address, address + size) when one mapping holds them all.
uint8_t* Machine::hostSpan(uint32_t address, size_t size) const {
  // address - r.base cannot underflow once address >= r.base, and adding size in 64 bits keeps the
  // end test from wrapping.
  auto holds = [&](const Region& r) { return address >= r.base && address - r.base + uint64_t{size} <= r.size; };
  // lastRegion_ remembers the last region hit, so runs of accesses within one mapping skip the
  // scan.
  if (lastRegion_ < regions_.size() && holds(regions_[lastRegion_])) {
    const Region& r = regions_[lastRegion_];
    return r.host + (address - r.base);
  }
  for (size_t i = 0; i < regions_.size(); ++i) {
    if (holds(regions_[i])) {
      lastRegion_ = i;
      return regions_[i].host + (address - regions_[i].base);
    }
  }
  // A span that crosses from one mapping into another also gets nullptr, even when both are
  // mapped. Callers then go through the engine.
  return nullptr;
}

bool Machine::executable(uint32_t address, size_t size) const {
  const uint64_t last = (uint64_t{address} + size - 1) >> 12;
  for (uint64_t page = address >> 12; page <= last; ++page) {
    if (executablePages_[page / 64] >> (page % 64) & 1) return true;
  }
  return false;
}

void Machine::write(uint32_t address, const void* data, size_t size) {
  if (size == 0) return;
  // The bench copies directly only when one mapping holds every byte and no page is executable.
  // Otherwise the write goes through uc_mem_write, so the engine drops translated code the bytes
  // change.
  if (uint8_t* host = hostSpan(address, size); host != nullptr && !executable(address, size)) {
    std::memcpy(host, data, size);
    return;
  }
  if (uc_mem_write(uc_, address, data, size) != UC_ERR_OK)
    throw std::runtime_error("write of " + std::to_string(size) + " bytes to unmapped guest memory at " + text::HexNumber(address));
}

void Machine::read(uint32_t address, void* data, size_t size) const {
  if (size == 0) return;
  // Unlike write, any mapping is read in place, executable or not, since reading cannot make
  // translated code stale.
  if (const uint8_t* host = hostSpan(address, size); host != nullptr) {
    std::memcpy(data, host, size);
    return;
  }
  if (uc_mem_read(uc_, address, data, size) != UC_ERR_OK)
    throw std::runtime_error("read of " + std::to_string(size) + " bytes from unmapped guest memory at " + text::HexNumber(address));
}

std::vector<uint8_t> Machine::readBytes(uint32_t address, size_t size) const {
  std::vector<uint8_t> bytes(size);
  read(address, bytes.data(), size);
  return bytes;
}

uint32_t Machine::read32(uint32_t address) const {
  uint32_t v;
  read(address, &v, 4);
  return v;
}

void Machine::write32(uint32_t address, uint32_t value) { write(address, &value, 4); }

double Machine::readDouble(uint32_t address) const {
  double v;
  read(address, &v, 8);
  return v;
}

void Machine::writeDouble(uint32_t address, double value) { write(address, &value, 8); }

std::string Machine::readCString(uint32_t address, size_t maxLength) const {
  std::string s;
  // Each byte is a separate read, so a string may run across mappings. The result excludes the
  // terminator, and a maxLength of 0 always throws.
  for (size_t i = 0; i < maxLength; ++i) {
    char c;
    read(address + static_cast<uint32_t>(i), &c, 1);
    if (c == 0) return s;
    s.push_back(c);
  }
  throw std::runtime_error("string at " + text::HexNumber(address) + " is not terminated within " + std::to_string(maxLength) + " bytes");
}

bool Machine::readable(uint32_t address, size_t size) const {
  // A span that one mapping cannot hold is tested by a real engine read into scratch, which
  // succeeds when the pieces are all mapped and readable.
  if (size == 0 || hostSpan(address, size) != nullptr) return true;
  std::vector<uint8_t> scratch(size);
  return uc_mem_read(uc_, address, scratch.data(), size) == UC_ERR_OK;
}

// Code the bench places in pages of its own (traps): written in place, then the translated code
// of those bytes dropped. (Writing through the engine would lift the page's protection and put it
// back, which costs the engine a rebuild of its whole memory map each time.)
void Machine::writeCode(uint32_t address, const void* data, uint32_t size) {
  // The execute bit is ignored here: trap pages are executable but written in place, so a mapping
  // of the machine's own is all that is required.
  uint8_t* host = hostSpan(address, size);
  if (host == nullptr) throw std::logic_error("writeCode outside the bench's own mappings at " + text::HexNumber(address));
  std::memcpy(host, data, size);
  invalidateCode(address, size);
}

void Machine::invalidateCode(uint32_t address, uint32_t size) {
  // Dropping cached translations does not reset instruction counts, so the count caches are
  // cleared next.
  uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + size);
  // Blocks that overlap the range are counted afresh when they are translated again.
  recentCounts_.fill({});
  std::erase_if(blockCounts_, [&](const auto& entry) {
    // A key packs the block start in its high 32 bits and its size in its low 32 bits. For
    // example, key 0x0040100000000010 is the block 0x401000 to 0x401010, which is erased if it
    // overlaps [address, address + size).
    const uint64_t start = entry.first >> 32, end = start + (entry.first & 0xFFFFFFFFu);
    return start < uint64_t{address} + size && end > address;
  });
}

void Machine::zero(uint32_t address, uint32_t size) {
  // Zeroing follows the same rule as write: in place only for non-executable pages inside a single
  // mapping, otherwise a buffer of zeros goes through write.
  if (uint8_t* host = hostSpan(address, size); host != nullptr && !executable(address, size)) {
    std::memset(host, 0, size);
    return;
  }
  const std::vector<uint8_t> zeros(size, 0);
  write(address, zeros.data(), zeros.size());
}

}  // namespace guest
