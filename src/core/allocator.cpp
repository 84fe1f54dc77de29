#include "core/allocator.hpp"

#include <malloc.h>

namespace cairnote::core {

void keep_freed_memory_for_reuse() {
    constexpr int kMappedFrom = 16 << 20;  // smaller blocks come from the heap
    constexpr int kKeptFree = 32 << 20;    // freed heap kept before any goes back to the system
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    mallopt(M_TRIM_THRESHOLD, kKeptFree);
}

}  // namespace cairnote::core
