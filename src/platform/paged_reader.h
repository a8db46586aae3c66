#pragma once

#include "byte_source.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::platform {

// Bounds-checked little- or big-endian reads at any offset of a ByteSource, through a few cached pages: a
// version reader walks a handful of small structures scattered over a file of any size, and touches only
// the pages that hold them.
class PagedReader {
public:
    explicit PagedReader(const ByteSource& source, bool bigEndian = false)
        : m_source(source)
        , m_bigEndian(bigEndian) {}

    std::uint64_t size() const { return m_source.size(); }
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return m_source.contains(offset, length);
    }

    // A copy of the bytes; for the small blocks the readers compare or parse.
    std::optional<std::vector<std::uint8_t>> bytes(std::uint64_t offset, std::size_t length) const;

    std::optional<std::uint8_t> u8(std::uint64_t offset) const { return read<std::uint8_t>(offset); }
    std::optional<std::uint16_t> u16(std::uint64_t offset) const { return read<std::uint16_t>(offset); }
    std::optional<std::uint32_t> u32(std::uint64_t offset) const { return read<std::uint32_t>(offset); }
    std::optional<std::uint64_t> u64(std::uint64_t offset) const { return read<std::uint64_t>(offset); }

private:
    static constexpr std::size_t kPageSize = 4096;
    struct Page {
        std::uint64_t index = UINT64_MAX;
        std::vector<std::uint8_t> data;
        std::uint64_t used = 0;
    };

    bool copy(std::uint64_t offset, std::uint8_t* out, std::size_t length) const;
    const Page* page(std::uint64_t index) const;

    template <typename T> std::optional<T> read(std::uint64_t offset) const {
        std::uint8_t raw[sizeof(T)];
        if (!copy(offset, raw, sizeof(T)))
            return std::nullopt;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value = static_cast<T>((value << 8) | raw[m_bigEndian ? i : sizeof(T) - 1 - i]);
        return value;
    }

    const ByteSource& m_source;
    bool m_bigEndian;
    mutable std::array<Page, 4> m_pages;
    mutable std::uint64_t m_clock = 0;
};

} // namespace quorvel::platform
