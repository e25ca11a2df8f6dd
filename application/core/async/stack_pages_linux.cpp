// Linux: the pages go with madvise.
#include "application/core/async/stack_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace ostrel {

void dropStackPages(void* from, std::size_t size) noexcept {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(from);
    // Only the pages wholly inside: the partial ones at either end are shared with frames
    // that are still in use (this call's own among them).
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + size) & ~(page - 1);
    // Private memory: the pages' contents are dropped, not written anywhere, and what
    // reads them next reads zeroes.
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace ostrel
