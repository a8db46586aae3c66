/*
 * Serves reads at scattered offsets from a few cached 4096-byte pages, replacing the least
 * recently used one. copy gathers a range page by page; bytes uses it for blocks of up to one page
 * and reads larger ones straight from the source. Even const calls change the cache, so threads
 * must not use one reader at the same time.
 */
#include "paged_reader.h"

#include <algorithm>
#include <cstring>

namespace quorvel::platform {

const PagedReader::Page* PagedReader::page(std::uint64_t index) const {
    Page* oldest = &m_pages[0];
    for (Page& p : m_pages) {
        if (p.index == index) {
            p.used = ++m_clock;
            return &p;
        }
        if (p.used < oldest->used)
            oldest = &p;
    }
    const std::uint64_t start = index * kPageSize;
    if (start >= size())
        return nullptr;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPageSize, size() - start));
    auto data = m_source.read(start, length);
    if (!data)
        return nullptr;
    // The slot changes only after a successful read, so a failure leaves its old page usable.
    oldest->index = index;
    oldest->data = std::move(*data);
    oldest->used = ++m_clock;
    return oldest;
}

bool PagedReader::copy(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
    if (!contains(offset, length))
        return false;
    // Four bytes at offset 4094 take two from page 0 and two from page 1.
    while (length > 0) {
        const Page* p = page(offset / kPageSize);
        const std::size_t within = static_cast<std::size_t>(offset % kPageSize);
        if (!p || within >= p->data.size())
            return false;
        const std::size_t n = std::min(length, p->data.size() - within);
        std::memcpy(out, p->data.data() + within, n);
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> PagedReader::bytes(std::uint64_t offset, std::size_t length) const {
    if (length > kPageSize)
        return m_source.read(offset, length);
    std::vector<std::uint8_t> out(length);
    if (!copy(offset, out.data(), length))
        return std::nullopt;
    return out;
}

} // namespace quorvel::platform
