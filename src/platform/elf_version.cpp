/*
 * Finds the version note in an ELF image and returns its four parts. readElfVersion checks the
 * identification bytes, which settle the word size and byte order ElfImage uses for its later
 * reads. The section headers are walked first, and the program headers only if that gives nothing;
 * both walks hand their note areas to fromNotes. Nullopt stands both for no note and for a
 * structure that does not fit, so callers cannot tell the two apart.
 */
#include "elf_version.h"

#include "paged_reader.h"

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
// Four parts of two bytes each.
constexpr std::uint32_t kVersionDescSize = 8;

class ElfImage {
public:
    ElfImage(const ByteSource& file, bool is64, bool bigEndian)
        : m_file(file, bigEndian)
        , m_is64(is64) {}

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

    PagedReader m_file;
    bool m_is64;
};

// Notes are padded to 4 bytes, or to 8 in areas aligned to 8 (as the GNU property notes of 64-bit files are).
std::optional<FileVersion> ElfImage::fromNotes(std::uint64_t offset, std::uint64_t size,
                                               std::uint64_t alignment) const {
    // Once the whole area is known to lie in the file, the positions below are relative to it and
    // are checked against its size alone.
    if (!m_file.contains(offset, size))
        return std::nullopt;
    const auto inArea = [size](std::uint64_t at, std::uint64_t length) {
        return at <= size && length <= size - at;
    };
    // Any other alignment, 0 and 1 included, counts as 4.
    const std::uint64_t pad = alignment == 8 ? 8 : 4;
    const auto padded = [pad](std::uint64_t n) { return (n + pad - 1) / pad * pad; };
    // sizeof takes in the terminating NUL, which an ELF note counts in its name size: 7 letters
    // make 8 bytes.
    constexpr std::string_view owner(kVersionNoteOwner, sizeof kVersionNoteOwner);
    std::uint64_t at = 0;
    // A note starts with three 32-bit fields, so fewer than 12 bytes left ends the walk.
    while (inArea(at, 12)) {
        const auto nameSizeField = m_file.u32(offset + at);
        const auto descSizeField = m_file.u32(offset + at + 4);
        const auto typeField = m_file.u32(offset + at + 8);
        if (!nameSizeField || !descSizeField || !typeField)
            return std::nullopt;
        const std::uint64_t nameSize = *nameSizeField;
        const std::uint64_t descSize = *descSizeField;
        const std::uint64_t name = at + 12;
        // For a version note at 0, the name starts at 12, its 8 bytes put the descriptor at 20,
        // and the next note follows at 28.
        const std::uint64_t desc = name + padded(nameSize);
        // The descriptor is checked without its padding, so a last note whose trailing padding is
        // cut off still counts. The next position may then lie past the area, which ends the loop.
        if (!inArea(name, padded(nameSize)) || !inArea(desc, descSize))
            return std::nullopt;
        // Comparing the sizes and the type first spares reading the names of other notes.
        if (nameSize == owner.size() && *typeField == kVersionNoteType && descSize == kVersionDescSize) {
            const auto nameBytes = m_file.bytes(offset + name, owner.size());
            if (!nameBytes)
                return std::nullopt;
            if (std::equal(owner.begin(), owner.end(), nameBytes->begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
                const auto v1 = m_file.u16(offset + desc), v2 = m_file.u16(offset + desc + 2),
                           v3 = m_file.u16(offset + desc + 4), v4 = m_file.u16(offset + desc + 6);
                if (!v1 || !v2 || !v3 || !v4)
                    return std::nullopt;
                return FileVersion{*v1, *v2, *v3, *v4};
            }
        }
        // Moves on by at least the 12 header bytes, so notes with empty names and descriptors
        // cannot stall the loop.
        at = desc + padded(descSize);
    }
    return std::nullopt;
}

std::optional<FileVersion> ElfImage::fromSections() const {
    // In each pair of offsets here and below, the first is for ELF64 and the second for ELF32.
    const auto tableOffset = word(m_is64 ? 0x28 : 0x20);
    const auto entrySize = m_file.u16(m_is64 ? 0x3A : 0x2E);
    const auto count = m_file.u16(m_is64 ? 0x3C : 0x30);
    // The least an entry must hold for the fields read below. Larger entries are accepted, and the
    // table is stepped through by the size the file states.
    const std::uint64_t needed = m_is64 ? 64 : 40;
    if (!tableOffset || !entrySize || !count || *entrySize < needed)
        return std::nullopt;
    // A count of 0, as in a file stripped of its section headers, skips the loop and leaves the
    // search to fromSegments().
    for (std::uint16_t i = 0; i < *count; ++i) {
        const std::uint64_t header = *tableOffset + std::uint64_t{i} * *entrySize;
        if (!m_file.contains(header, needed))
            return std::nullopt;
        if (m_file.u32(header + 4) != kShtNote)
            continue;
        const auto offset = word(header + (m_is64 ? 0x18 : 0x10));
        const auto size = word(header + (m_is64 ? 0x20 : 0x14));
        const auto alignment = word(header + (m_is64 ? 0x30 : 0x20));
        if (!offset || !size || !alignment)
            return std::nullopt;
        // A malformed note area also gives nullopt, so the search goes on with the next section.
        if (auto version = fromNotes(*offset, *size, *alignment))
            return version;
    }
    return std::nullopt;
}

// The same walk over the program headers, which are laid out differently: the type comes first in
// an entry, not at byte 4.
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
        // The size in the file, not the size in memory, since the notes are read from the file.
        const auto size = word(header + (m_is64 ? 0x20 : 0x10));
        const auto alignment = word(header + (m_is64 ? 0x30 : 0x1C));
        if (!offset || !size || !alignment)
            return std::nullopt;
        if (auto version = fromNotes(*offset, *size, *alignment))
            return version;
    }
    return std::nullopt;
}

} // namespace

std::optional<FileVersion> readElfVersion(std::span<const std::uint8_t> image) {
    // The temporary source lives until the call returns, and the result holds plain numbers, so
    // nothing refers to it afterwards.
    return readElfVersion(SpanByteSource(image));
}

std::optional<FileVersion> readElfVersion(const ByteSource& file) {
    static constexpr std::uint8_t magic[] = {0x7F, 'E', 'L', 'F'};
    // The read gives all 16 bytes or nothing, so indexes 4 and 5 below exist.
    const auto identity = file.read(0, 16);
    if (!identity || !std::equal(std::begin(magic), std::end(magic), identity->begin()))
        return std::nullopt;
    const std::uint8_t elfClass = (*identity)[4];
    const std::uint8_t data = (*identity)[5];
    // Other values must be refused here: the two flags passed to ElfImage would turn an unknown
    // class into ELF32 and an unknown byte order into little-endian.
    if ((elfClass != kElfClass32 && elfClass != kElfClass64) ||
        (data != kElfDataLittle && data != kElfDataBig))
        return std::nullopt;
    const ElfImage elf(file, elfClass == kElfClass64, data == kElfDataBig);
    if (auto version = elf.fromSections())
        return version;
    return elf.fromSegments();
}

} // namespace quorvel::platform
