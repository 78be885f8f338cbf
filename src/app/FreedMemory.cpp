#include "FreedMemory.h"

#include <cstdlib> // says whether the C library is glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace folvane {

void KeepFreedMemory() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

void ReturnFreedPageMemory() {
#ifdef __GLIBC__
    // A fixed threshold (which also stops it from rising): a 1-bit letter page at 300 dpi (1 MB)
    // still reuses the heap, a grey or colour page (8 MB and more) has a map of its own.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

} // namespace folvane
