/*
 * Advises the kernel to back the whole, aligned 2 MiB stretches inside a buffer with huge pages.
 */
#include "download/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace quorvel {

void adviseLargeBuffer(char* data, qsizetype capacity) {
    constexpr std::uintptr_t HugePage = std::uintptr_t(2) << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t last = (start + std::uintptr_t(capacity)) & ~(HugePage - 1);
    // A buffer that holds no whole aligned stretch gets no call.
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace quorvel
