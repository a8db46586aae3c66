/*
 * Extracts the four-part file version from a Windows PE image held in memory or behind a byte
 * source. PeImage parses the headers to find the section table and the resource data, then walks
 * the resource tree to the version block, which readFixedFileInfo checks and decodes. parseHeaders
 * must succeed before versionResource is called, as the walk relies on the offsets it stores.
 * Offsets come from the file itself, so reads are bounds-checked and a mismatch gives nothing.
 */
#include "pe_version.h"

#include "byte_reader.h"
#include "paged_reader.h"

#include <algorithm>
#include <array>

namespace quorvel::platform {

namespace {

constexpr std::uint16_t kDosMagic = 0x5A4D;    // "MZ"
constexpr std::uint32_t kPeSignature = 0x4550; // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kVsVersionInfoId = 1;
constexpr std::uint32_t kLangNeutral = 0;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
constexpr std::uint32_t kFixedFileInfoSize = 52;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kCoffHeaderSize = 20;

struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
};

// A stretch of the file, read through the file's reader with offsets relative to its start.
class FileWindow {
public:
    FileWindow(const PagedReader& file, std::uint64_t start, std::uint64_t length)
        : m_file(file)
        , m_start(start)
        , m_length(length) {}

    bool contains(std::uint64_t offset, std::uint64_t length) const {
        // Written as a subtraction because offset + length could wrap. In a window of 100 bytes, a
        // 4-byte read at 98 fails, as only 2 remain.
        return offset <= m_length && length <= m_length - offset;
    }
    std::optional<std::uint16_t> u16(std::uint64_t offset) const {
        return contains(offset, 2) ? m_file.u16(m_start + offset) : std::nullopt;
    }
    std::optional<std::uint32_t> u32(std::uint64_t offset) const {
        return contains(offset, 4) ? m_file.u32(m_start + offset) : std::nullopt;
    }

private:
    const PagedReader& m_file;
    std::uint64_t m_start;
    std::uint64_t m_length;
};

// The version block is at most 64 KiB: its length is a 16-bit field.
constexpr std::uint32_t kMaxVersionBlock = 0xFFFF;

class PeImage {
public:
    explicit PeImage(const ByteSource& file)
        : m_file(file) {}

    bool parseHeaders();
    std::optional<std::vector<std::uint8_t>> versionResource() const;

private:
    // File offset of an RVA range; the whole range must lie in one section's raw data and in the file.
    std::optional<std::uint64_t> mapRva(std::uint32_t rva, std::uint32_t length) const;
    std::optional<std::uint32_t> findEntry(std::uint32_t directoryOffset,
                                           std::optional<std::uint32_t> id) const;
    FileWindow resources() const { return FileWindow(m_file, m_resourceOffset, m_resourceSize); }

    // Little-endian by default, as PE files are. It keeps a reference to the byte source, which
    // must outlive this object.
    PagedReader m_file;
    std::uint16_t m_sectionCount = 0;
    std::uint64_t m_sectionTable = 0;
    std::uint32_t m_resourceRva = 0;
    std::uint32_t m_resourceSize = 0;
    std::uint64_t m_resourceOffset = 0;
};

bool PeImage::parseHeaders() {
    // An empty optional does not equal the constant, so a file too short for the field fails here
    // too.
    if (m_file.u16(0) != kDosMagic)
        return false;
    const auto peOffset = m_file.u32(0x3C);
    if (!peOffset || m_file.u32(*peOffset) != kPeSignature)
        return false;
    const std::uint64_t coff = std::uint64_t{*peOffset} + 4;
    const auto sectionCount = m_file.u16(coff + 2);
    const auto optionalSize = m_file.u16(coff + 16);
    if (!sectionCount || !optionalSize)
        return false;
    const std::uint64_t optionalHeader = coff + kCoffHeaderSize;
    const auto magic = m_file.u16(optionalHeader);
    if (!magic || (*magic != kPe32Magic && *magic != kPe32PlusMagic))
        return false;
    // The count of data directories sits at 92 in a PE32 optional header and at 108 in a PE32+
    // one, which has wider fields. The table follows at 96 or 112, and with 8 bytes an entry its
    // resource entry is at 112 or 128.
    const std::uint64_t rvaCountField = *magic == kPe32Magic ? 92 : 108;
    const std::uint64_t directories = rvaCountField + 4;
    const std::uint64_t resourceEntry = directories + 8 * kResourceDirectoryIndex;
    const auto rvaCount = m_file.u32(optionalHeader + rvaCountField);
    // The count must exceed 2 for entry 2 to exist, and the entry must end within the optional
    // header, which takes at least 120 bytes for PE32 and 136 for PE32+.
    if (!rvaCount || *rvaCount <= kResourceDirectoryIndex || resourceEntry + 8 > *optionalSize)
        return false;
    const auto resourceRva = m_file.u32(optionalHeader + resourceEntry);
    const auto resourceSize = m_file.u32(optionalHeader + resourceEntry + 4);
    if (!resourceRva || !resourceSize || *resourceRva == 0 || *resourceSize == 0)
        return false;
    // mapRva walks the section table through these two members, so they are set before it is
    // called.
    m_sectionCount = *sectionCount;
    m_sectionTable = optionalHeader + *optionalSize;
    if (!m_file.contains(m_sectionTable, std::uint64_t{m_sectionCount} * kSectionHeaderSize))
        return false;
    m_resourceRva = *resourceRva;
    m_resourceSize = *resourceSize;
    const auto resources = mapRva(m_resourceRva, m_resourceSize);
    if (!resources)
        return false;
    m_resourceOffset = *resources;
    return true;
}

// With a section at address 0x3000 whose 0x400 raw bytes start at file offset 0x1200, RVA 0x3010
// gives 0x1210, for a length of up to 0x3F0.
std::optional<std::uint64_t> PeImage::mapRva(std::uint32_t rva, std::uint32_t length) const {
    for (std::uint16_t i = 0; i < m_sectionCount; ++i) {
        const std::uint64_t header = m_sectionTable + std::uint64_t{i} * kSectionHeaderSize;
        const auto virtualAddress = m_file.u32(header + 12);
        const auto rawSize = m_file.u32(header + 16);
        const auto rawOffset = m_file.u32(header + 20);
        if (!virtualAddress || !rawSize || !rawOffset)
            return std::nullopt; // the file changed under the reader
        const Section section{*virtualAddress, *rawSize, *rawOffset};
        if (rva < section.virtualAddress)
            continue;
        const std::uint64_t start = std::uint64_t{rva} - section.virtualAddress;
        // An address past this section's raw data has no bytes here, but a later section may still
        // hold it.
        if (start >= section.rawSize)
            continue;
        if (length > section.rawSize - start)
            return std::nullopt;
        const std::uint64_t offset = std::uint64_t{section.rawOffset} + start;
        if (!m_file.contains(offset, length))
            return std::nullopt;
        return offset;
    }
    return std::nullopt;
}

// Offset (within the resource data) that the matching entry points at, flag bit included. Without an id,
// the neutral-language entry, else the first one, as the loader picks when no language is asked for.
std::optional<std::uint32_t> PeImage::findEntry(std::uint32_t directoryOffset,
                                                std::optional<std::uint32_t> id) const {
    const FileWindow resources = this->resources();
    const auto namedCount = resources.u16(std::uint64_t{directoryOffset} + 12);
    const auto idCount = resources.u16(std::uint64_t{directoryOffset} + 14);
    if (!namedCount || !idCount)
        return std::nullopt;
    // A directory is a 16-byte header, with its two counts at 12 and 14, followed by 8-byte
    // entries. One named and two numeric entries fill offsets 16 to 39.
    const std::uint64_t first = std::uint64_t{directoryOffset} + 16;
    const std::uint32_t total = std::uint32_t{*namedCount} + *idCount;
    if (!resources.contains(first, std::uint64_t{total} * 8))
        return std::nullopt;
    std::optional<std::uint32_t> fallback;
    for (std::uint32_t i = 0; i < total; ++i) {
        const auto nameField = resources.u32(first + 8 * i);
        const auto targetField = resources.u32(first + 8 * i + 4);
        if (!nameField || !targetField)
            return std::nullopt;
        const std::uint32_t name = *nameField;
        const std::uint32_t target = *targetField;
        // Taken before named entries are skipped, so a first entry with a name can still serve as
        // the fallback.
        if (!fallback)
            fallback = target;
        if (name & kSubdirectoryFlag)
            continue; // named entries never match a numeric id
        if (id ? name == *id : name == kLangNeutral)
            return target;
    }
    return id ? std::nullopt : fallback;
}

std::optional<std::vector<std::uint8_t>> PeImage::versionResource() const {
    // Type, name, language: exactly three levels, so a directory that points back at itself ends here too.
    const std::array<std::optional<std::uint32_t>, 3> path{kRtVersion, kVsVersionInfoId, std::nullopt};
    std::uint32_t offset = 0;
    for (std::size_t level = 0; level < path.size(); ++level) {
        const auto entry = findEntry(offset, path[level]);
        const bool isLeafLevel = level + 1 == path.size();
        // The first two levels must lead to a directory and the last to a data entry, so the flag
        // has to be set, set and clear in turn.
        if (!entry || bool(*entry & kSubdirectoryFlag) == isLeafLevel)
            return std::nullopt;
        offset = *entry & ~kSubdirectoryFlag;
    }
    const FileWindow resources = this->resources();
    const auto dataRva = resources.u32(offset);
    const auto dataSize = resources.u32(std::uint64_t{offset} + 4);
    if (!dataRva || !dataSize)
        return std::nullopt;
    // The data entry holds an RVA of the image, unlike the tree's offsets, which count from the
    // start of the resource data; hence mapRva.
    const auto data = mapRva(*dataRva, *dataSize);
    if (!data)
        return std::nullopt;
    return m_file.bytes(*data, std::min(*dataSize, kMaxVersionBlock));
}

// VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding to 32 bits, VS_FIXEDFILEINFO.
std::optional<FileVersion> readFixedFileInfo(std::span<const std::uint8_t> block) {
    static constexpr std::u16string_view key = u"VS_VERSION_INFO";
    const ByteReader reader(block);
    const auto length = reader.u16(0);
    const auto valueLength = reader.u16(2);
    if (!length || !valueLength || *length > block.size() || *valueLength < kFixedFileInfoSize)
        return std::nullopt;
    // From here on reads are held to the block's own length, so bytes after it cannot pass for its
    // content.
    const ByteReader info(block.first(*length));
    for (std::size_t i = 0; i <= key.size(); ++i) {
        const char16_t expected = i < key.size() ? key[i] : u'\0';
        if (info.u16(6 + 2 * i) != expected)
            return std::nullopt;
    }
    // The 15 characters and their NUL end at 6 + 32 = 38; adding 3 and clearing the two low bits
    // rounds that up to 40.
    const std::uint64_t value = (6 + 2 * (key.size() + 1) + 3) & ~std::uint64_t{3};
    if (!info.contains(value, kFixedFileInfoSize) || info.u32(value) != kFixedFileInfoSignature)
        return std::nullopt;
    // The range check above covers both fields, so the optionals hold values. Each field packs two
    // numbers, high half first: 0x00010002 and 0x00030004 give 1.2.3.4.
    const std::uint32_t ms = *info.u32(value + 8);
    const std::uint32_t ls = *info.u32(value + 12);
    return FileVersion{static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms & 0xFFFF),
                       static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls & 0xFFFF)};
}

} // namespace

std::optional<FileVersion> readPeVersion(std::span<const std::uint8_t> image) {
    // The temporary source lives until the call returns, which is long enough: the PeImage made
    // there refers to it only during the call.
    return readPeVersion(SpanByteSource(image));
}

std::optional<FileVersion> readPeVersion(const ByteSource& file) {
    PeImage pe(file);
    if (!pe.parseHeaders())
        return std::nullopt;
    const auto block = pe.versionResource();
    if (!block)
        return std::nullopt;
    return readFixedFileInfo(*block);
}

} // namespace quorvel::platform
