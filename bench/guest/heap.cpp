// The guest heap for records the host owns, each allocation kept under the owner that made it.
#include "machine.h"

#include <algorithm>

#include "engine.h"

namespace guest {

using namespace engine;

// Rounds up to a multiple of 16, at least 16: a size of 0 or 1 gives 16, and 17 gives 32. The
// first free block large enough is used, and its front is split off. Otherwise the block comes
// from heapNext_. Each block is zeroed and recorded under the current owner_.
uint32_t Machine::alloc(uint32_t size) {
  const uint32_t rounded = std::max<uint32_t>(16, (size + 15) & ~15u);
  // The check is on size, because rounding wraps near 2^32: 0xFFFFFFF8 rounds to 16.
  if (size > kHeapSize) throw std::runtime_error("guest heap exhausted");
  for (auto it = freeList_.begin(); it != freeList_.end(); ++it) {
    if (it->second >= rounded) {
      const uint32_t address = it->first;
      if (it->second == rounded) {
        freeList_.erase(it);
      } else {
        it->first += rounded;
        it->second -= rounded;
      }
      live_.push_back({address, rounded, owner_});
      zero(address, rounded);
      return address;
    }
  }
  // The second test catches a wrap of the 32-bit address.
  if (heapNext_ + rounded > kHeapBase + kHeapSize || heapNext_ + rounded < heapNext_)
    throw std::runtime_error("guest heap exhausted");
  const uint32_t address = heapNext_;
  heapNext_ += rounded;
  live_.push_back({address, rounded, owner_});
  zero(address, rounded);
  return address;
}

// The freed block is not joined to its neighbours here; joining happens in freeAll.
void Machine::free(uint32_t address) {
  auto it = std::find_if(live_.begin(), live_.end(), [&](const Allocation& a) { return a.address == address; });
  if (it == live_.end()) throw std::runtime_error("free of " + text::HexNumber(address) + ", which is not a live guest allocation");
  freeList_.emplace_back(it->address, it->size);
  live_.erase(it);
}

// For example, free blocks [0x100,16] and [0x110,32] join into [0x100,48]. A joined block ending
// at heapNext_ is given back to the bump region.
void Machine::freeAll(const void* owner) {
  for (const Allocation& a : live_)
    if (a.owner == owner) freeList_.emplace_back(a.address, a.size);
  std::erase_if(live_, [&](const Allocation& a) { return a.owner == owner; });
  // Neighbouring free blocks join again, so that a heap emptied and filled many times over (gauges
  // added and removed) is not cut into pieces too small to use.
  std::sort(freeList_.begin(), freeList_.end());
  std::vector<std::pair<uint32_t, uint32_t>> joined;
  for (const auto& block : freeList_) {
    if (!joined.empty() && joined.back().first + joined.back().second == block.first) {
      joined.back().second += block.second;
    } else {
      joined.push_back(block);
    }
  }
  if (!joined.empty() && joined.back().first + joined.back().second == heapNext_) {
    heapNext_ = joined.back().first;
    joined.pop_back();
  }
  freeList_ = std::move(joined);
}

size_t Machine::liveAllocations(const void* owner) const {
  return static_cast<size_t>(std::count_if(live_.begin(), live_.end(), [&](const Allocation& a) { return a.owner == owner; }));
}

// These are rounded sizes: one alloc(1) counts 16 bytes.
uint64_t Machine::heapBytes(const void* owner) const {
  uint64_t total = 0;
  for (const Allocation& a : live_)
    if (a.owner == owner) total += a.size;
  return total;
}

}  // namespace guest
