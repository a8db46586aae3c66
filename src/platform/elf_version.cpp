#include "elf_version.h"

#include "byte_reader.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace quorvel::platform {

namespace {

constexpr std::uint8_t kElfClass32 = 1;
constexpr std::uint8_t kElfClass64 = 2;
constexpr std::uint8_t kElfDataLittle = 1;
constexpr std::uint8_t kElfDataBig = 2;
constexpr std::uint32_t kShtNote = 7;
constexpr std::uint32_t kPtNote = 4;
constexpr std::uint32_t kVersionDescSize = 8;

class ElfImage {
public:
    ElfImage(std::span<const std::uint8_t> bytes, bool is64, bool bigEndian)
        : m_file(bytes, bigEndian)
        , m_is64(is64)
        , m_bigEndian(bigEndian) {}

    std::optional<FileVersion> fromSections() const;
    std::optional<FileVersion> fromSegments() const;

private:
    // An address-sized field: 4 bytes in ELF32, 8 in ELF64.
    std::optional<std::uint64_t> word(std::uint64_t offset) const {
        if (m_is64)
            return m_file.u64(offset);
        const auto value = m_file.u32(offset);
        return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
    }
    std::optional<FileVersion> fromNotes(std::uint64_t offset, std::uint64_t size,
                                         std::uint64_t alignment) const;

    ByteReader m_file;
    bool m_is64;
    bool m_bigEndian;
};

// Notes are padded to 4 bytes, or to 8 in areas aligned to 8 (as the GNU property notes of 64-bit files are).
std::optional<FileVersion> ElfImage::fromNotes(std::uint64_t offset, std::uint64_t size,
                                               std::uint64_t alignment) const {
    const auto area = m_file.slice(offset, size);
    if (!area)
        return std::nullopt;
    const ByteReader notes(*area, m_bigEndian);
    const std::uint64_t pad = alignment == 8 ? 8 : 4;
    const auto padded = [pad](std::uint64_t n) { return (n + pad - 1) / pad * pad; };
    constexpr std::string_view owner(kVersionNoteOwner, sizeof kVersionNoteOwner);
    std::uint64_t at = 0;
    while (notes.contains(at, 12)) {
        const std::uint64_t nameSize = *notes.u32(at);
        const std::uint64_t descSize = *notes.u32(at + 4);
        const std::uint32_t type = *notes.u32(at + 8);
        const std::uint64_t name = at + 12;
        const std::uint64_t desc = name + padded(nameSize);
        if (!notes.contains(name, padded(nameSize)) || !notes.contains(desc, descSize))
            return std::nullopt;
        const auto nameBytes = *notes.slice(name, nameSize);
        const std::string_view noteOwner(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
        if (noteOwner == owner && type == kVersionNoteType && descSize == kVersionDescSize)
            return FileVersion{*notes.u16(desc), *notes.u16(desc + 2), *notes.u16(desc + 4),
                               *notes.u16(desc + 6)};
        at = desc + padded(descSize);
    }
    return std::nullopt;
}

std::optional<FileVersion> ElfImage::fromSections() const {
    const auto tableOffset = word(m_is64 ? 0x28 : 0x20);
    const auto entrySize = m_file.u16(m_is64 ? 0x3A : 0x2E);
    const auto count = m_file.u16(m_is64 ? 0x3C : 0x30);
    const std::uint64_t needed = m_is64 ? 64 : 40;
    if (!tableOffset || !entrySize || !count || *entrySize < needed)
        return std::nullopt;
    for (std::uint16_t i = 0; i < *count; ++i) {
        const std::uint64_t header = *tableOffset + std::uint64_t{i} * *entrySize;
        if (!m_file.contains(header, needed))
            return std::nullopt;
        if (m_file.u32(header + 4) != kShtNote)
            continue;
        const auto offset = word(header + (m_is64 ? 0x18 : 0x10));
        const auto size = word(header + (m_is64 ? 0x20 : 0x14));
        const auto alignment = word(header + (m_is64 ? 0x30 : 0x20));
        if (auto version = fromNotes(*offset, *size, *alignment))
            return version;
    }
    return std::nullopt;
}

std::optional<FileVersion> ElfImage::fromSegments() const {
    const auto tableOffset = word(m_is64 ? 0x20 : 0x1C);
    const auto entrySize = m_file.u16(m_is64 ? 0x36 : 0x2A);
    const auto count = m_file.u16(m_is64 ? 0x38 : 0x2C);
    const std::uint64_t needed = m_is64 ? 56 : 32;
    if (!tableOffset || !entrySize || !count || *entrySize < needed)
        return std::nullopt;
    for (std::uint16_t i = 0; i < *count; ++i) {
        const std::uint64_t header = *tableOffset + std::uint64_t{i} * *entrySize;
        if (!m_file.contains(header, needed))
            return std::nullopt;
        if (m_file.u32(header) != kPtNote)
            continue;
        const auto offset = word(header + (m_is64 ? 0x08 : 0x04));
        const auto size = word(header + (m_is64 ? 0x20 : 0x10));
        const auto alignment = word(header + (m_is64 ? 0x30 : 0x1C));
        if (auto version = fromNotes(*offset, *size, *alignment))
            return version;
    }
    return std::nullopt;
}

} // namespace

std::optional<FileVersion> readElfVersion(std::span<const std::uint8_t> image) {
    static constexpr std::uint8_t magic[] = {0x7F, 'E', 'L', 'F'};
    if (image.size() < 16 || !std::equal(std::begin(magic), std::end(magic), image.begin()))
        return std::nullopt;
    const std::uint8_t elfClass = image[4];
    const std::uint8_t data = image[5];
    if ((elfClass != kElfClass32 && elfClass != kElfClass64) ||
        (data != kElfDataLittle && data != kElfDataBig))
        return std::nullopt;
    const ElfImage elf(image, elfClass == kElfClass64, data == kElfDataBig);
    if (auto version = elf.fromSections())
        return version;
    return elf.fromSegments();
}

} // namespace quorvel::platform
