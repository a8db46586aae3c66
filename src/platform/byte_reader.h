/*
 * Reads fixed-width integers and subspans from a borrowed byte span, whose storage must outlive
 * the reader. Integer reads and slices both pass through contains() first and give nullopt rather
 * than touch a byte past the end.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::platform {

// Bounds-checked little- or big-endian reads from untrusted bytes. Every offset and size comes from the file
// being read, so each read says whether it fits instead of trusting it.
class ByteReader {
public:
    ByteReader(std::span<const std::uint8_t> bytes, bool bigEndian = false)
        : m_bytes(bytes)
        , m_bigEndian(bigEndian) {}

    std::size_t size() const { return m_bytes.size(); }

    bool contains(std::uint64_t offset, std::uint64_t length) const {
        // The subtraction runs only once offset is known to fit, so it cannot wrap as offset +
        // length could. Of 10 bytes, offset 8 admits length 2 but not 3, and offset 10 admits
        // length 0.
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }

    std::optional<std::span<const std::uint8_t>> slice(std::uint64_t offset, std::uint64_t length) const {
        if (!contains(offset, length))
            return std::nullopt;
        return m_bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

    std::optional<std::uint8_t> u8(std::uint64_t offset) const { return read<std::uint8_t>(offset); }
    std::optional<std::uint16_t> u16(std::uint64_t offset) const { return read<std::uint16_t>(offset); }
    std::optional<std::uint32_t> u32(std::uint64_t offset) const { return read<std::uint32_t>(offset); }
    std::optional<std::uint64_t> u64(std::uint64_t offset) const { return read<std::uint64_t>(offset); }

private:
    template <typename T> std::optional<T> read(std::uint64_t offset) const {
        if (!contains(offset, sizeof(T)))
            return std::nullopt;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            // The most significant byte goes in first: little-endian bytes 34 12 are taken at
            // index 1, then 0, and give 0x1234.
            const std::size_t index = m_bigEndian ? i : sizeof(T) - 1 - i;
            value = static_cast<T>((value << 8) | m_bytes[static_cast<std::size_t>(offset) + index]);
        }
        return value;
    }

    std::span<const std::uint8_t> m_bytes;
    bool m_bigEndian;
};

} // namespace quorvel::platform
