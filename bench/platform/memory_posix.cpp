// platform/memory.h on Linux.
#include "memory.h"

#include <sys/mman.h>
#include <sys/prctl.h>

namespace platform {

// Provides platform/memory.h with Linux mmap, munmap, madvise and prctl. Anonymous private
// mappings give zero-filled pages, MAP_NORESERVE allows large mappings without reserving swap, and
// the hint call does nothing when the headers lack MADV_POPULATE_WRITE.
void* AllocatePages(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreePages(void* pages, size_t bytes) { munmap(pages, bytes); }

bool CanAllocateExecutable(size_t bytes) {
  void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, bytes);
  return true;
}

void PrepareForWriting(void* from, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  madvise(from, bytes, MADV_POPULATE_WRITE);
#else
  (void)from, (void)bytes;
#endif
}

void AvoidHugePages() {
  // The function-local static runs prctl only once per process. Later calls do nothing, whatever
  // the first call returned.
  static const bool done = prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
  (void)done;
}

}  // namespace platform
