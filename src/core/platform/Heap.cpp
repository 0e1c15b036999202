#include "core/platform/Heap.h"

#include <malloc.h>

namespace zovizid::platform {
namespace {

// A sanitizer brings an allocator of its own. glibc's is then unused, and
// calling into it (malloc_trim) would first set it up on whichever thread
// calls, attaching that thread to the main arena behind the main thread's
// back: two threads leaving it later fail glibc's count of its threads, and
// the process aborts at a thread's exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcAllocator = false;
#else
constexpr bool kGlibcAllocator = true;
#endif

}  // namespace

bool boundHeap() {
    if (!kGlibcAllocator) return false;
    const bool arenas = ::mallopt(M_ARENA_MAX, kHeapArenas) == 1;
    const bool ownMaps = ::mallopt(M_MMAP_THRESHOLD, kHeapOwnMapBytes) == 1;
    return arenas && ownMaps;
}

void returnFreedHeap() {
    if (kGlibcAllocator) (void)::malloc_trim(0);
}

}  // namespace zovizid::platform
