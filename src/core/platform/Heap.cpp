#include "core/platform/Heap.h"

#include <malloc.h>

namespace zovizid::platform {

bool boundHeap() {
    const bool arenas = ::mallopt(M_ARENA_MAX, kHeapArenas) == 1;
    const bool ownMaps = ::mallopt(M_MMAP_THRESHOLD, kHeapOwnMapBytes) == 1;
    return arenas && ownMaps;
}

void returnFreedHeap() {
    (void)::malloc_trim(0);
}

}  // namespace zovizid::platform
