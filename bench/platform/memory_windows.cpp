// platform/memory.h on Windows: VirtualAlloc commits the pages it gives (there is no overcommit),
// and the system has no transparent huge pages to avoid.
#include "memory.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

void* AllocatePages(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void FreePages(void* pages, size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

bool CanAllocateExecutable(size_t bytes) {
  void* probe = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
  if (probe == nullptr) return false;
  VirtualFree(probe, 0, MEM_RELEASE);
  return true;
}

void PrepareForWriting(void*, size_t) {}

void AvoidHugePages() {}

}  // namespace platform
