#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::platform {

// Random access to the bytes of a file or a buffer. A version reader takes only the headers and the few
// blocks it needs, so an executable of any size costs a handful of small reads.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Exactly length bytes from offset, or nothing when they are not all there.
    virtual std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::size_t length) const = 0;

    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size() && length <= size() - offset;
    }
};

class SpanByteSource final : public ByteSource {
public:
    explicit SpanByteSource(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::size_t length) const override {
        if (!contains(offset, length))
            return std::nullopt;
        const auto piece = m_bytes.subspan(static_cast<std::size_t>(offset), length);
        return std::vector<std::uint8_t>(piece.begin(), piece.end());
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

} // namespace quorvel::platform
