// Host memory for the guest machine and the frames (bench/guest, bench/render): whole pages from
// the system, one implementation per system (memory_posix.cpp: mmap; memory_windows.cpp: VirtualAlloc).
#pragma once

#include <cstddef>

namespace platform {

// Zeroed read-write pages, committed as they are touched where the system allows (POSIX
// MAP_NORESERVE); null when there are none. Give them back with FreePages(pointer, bytes).
void* AllocatePages(size_t bytes);
void FreePages(void* pages, size_t bytes);

// Whether `bytes` of readable, writable and executable memory can be had now (the emulator's
// translation buffer): tried and given back at once.
bool CanAllocateExecutable(size_t bytes);

// Asks for the pages of [from, from + bytes) to be provided now, in one call rather than one
// fault each, before they are written. A hint: where the system has no such call, nothing.
void PrepareForWriting(void* from, size_t bytes);

// Keeps this process from using transparent huge pages (where the system has them): the
// emulator's translation buffer would otherwise take a whole 2 MB page per machine.
void AvoidHugePages();

}  // namespace platform
