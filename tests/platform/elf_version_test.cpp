/*
 * Builds small ELF images in memory and checks that the version note is found in either class,
 * either byte order and through either table. ElfWriter places integers at offsets; makeElf() uses
 * it to lay out the header, the notes and the table, and then enters the table's position in the
 * header. The tests pass the result to readElfVersion() whole, cut short or altered. Where
 * fixtures are configured, real executables are read as well.
 */
#include "platform/elf_version.h"
#include "platform/file_version.h"
#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quorvel::platform {

namespace {

namespace fs = std::filesystem;

// readFileVersion() reports a missing version as these zeros, whereas readElfVersion() returns an
// empty optional, which the tests map to this value.
constexpr FileVersion kNull{};

// Writes integers of one ELF class and byte order, as a toolchain for that target would.
class ElfWriter {
public:
    ElfWriter(bool is64, bool bigEndian)
        : m_is64(is64)
        , m_bigEndian(bigEndian) {}

    // Grows the buffer with zeros as needed, so fields can be written in any order and gaps read
    // as zero. Only the low size bytes of the value are kept: 4 in four bytes becomes 00 00 00 04
    // in big-endian order and 04 00 00 00 in little-endian.
    void put(std::size_t at, std::uint64_t value, int size) {
        if (m_bytes.size() < at + size)
            m_bytes.resize(at + size);
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (m_bigEndian ? size - 1 - i : i);
            m_bytes[at + i] = static_cast<std::uint8_t>(value >> shift);
        }
    }
    // For the fields whose width follows the class, such as offsets and sizes.
    void word(std::size_t at, std::uint64_t value) { put(at, value, m_is64 ? 8 : 4); }
    std::size_t size() const { return m_bytes.size(); }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    bool m_is64;
    bool m_bigEndian;
    std::vector<std::uint8_t> m_bytes;
};

// The defaults describe a note that the reader accepts; a test changes one field to get a note it
// has to refuse.
struct Note {
    std::string owner = "Quorvel";
    std::uint32_t type = kVersionNoteType;
    // Only the size stated in the note's header. makeElf() writes all eight bytes of the version
    // whatever stands here.
    std::uint32_t descSize = 8;
};

enum class Table { Sections, Segments };

// A minimal ELF image: header, a GNU note and then the given note in one note area, and one table that points
// at the area. The version in the note is 1.2.3.4.
std::vector<std::uint8_t> makeElf(bool is64, bool bigEndian, Table table, const Note& note) {
    ElfWriter w(is64, bigEndian);
    const std::size_t headerSize = is64 ? 64 : 52;
    w.put(0, 0x7F, 1);
    w.put(1, 'E', 1);
    w.put(2, 'L', 1);
    w.put(3, 'F', 1);
    w.put(4, is64 ? 2 : 1, 1);
    w.put(5, bigEndian ? 2 : 1, 1);
    w.put(6, 1, 1);
    // A zero in the last byte stretches the buffer to the full header. The table fields inside it
    // are filled in later, once the table's offset is known.
    w.put(headerSize - 1, 0, 1);

    const std::size_t area = headerSize;
    std::size_t at = area;
    // NT_GNU_BUILD_ID with a 20-byte id, ahead of ours so that walking the notes is needed.
    w.put(at, 4, 4);
    w.put(at + 4, 20, 4);
    w.put(at + 8, 3, 4);
    w.put(at + 12, 'G', 1);
    w.put(at + 13, 'N', 1);
    w.put(at + 14, 'U', 1);
    w.put(at + 15, 0, 1);
    // Writing the last byte of the id also creates the 19 zero bytes before it.
    w.put(at + 16 + 19, 0xAB, 1);
    at += 16 + 20;
    // The name size counts the terminating zero, so "Quorvel" gives 8.
    const std::uint32_t nameSize = static_cast<std::uint32_t>(note.owner.size() + 1);
    w.put(at, nameSize, 4);
    w.put(at + 4, note.descSize, 4);
    w.put(at + 8, note.type, 4);
    for (std::size_t i = 0; i < note.owner.size(); ++i)
        w.put(at + 12 + i, static_cast<std::uint8_t>(note.owner[i]), 1);
    // The name is padded to a multiple of 4 while its stated size is not: 8 stays 8, but the 9 of
    // "Quorvel2" takes up 12 bytes.
    at += 12 + (nameSize + 3) / 4 * 4;
    for (int part = 0; part < 4; ++part)
        w.put(at + 2 * part, part + 1, 2);
    at += 8;
    const std::size_t areaSize = at - area;

    // The table goes last, so any shortened image loses part of it. With the default note in ELF64
    // it starts at 64 + 36 + 28 = 128.
    const std::size_t tableOffset = at;
    if (table == Table::Sections) {
        const std::size_t entrySize = is64 ? 64 : 40;
        // Entry 0 is the null section; entry 1 the notes.
        const std::size_t note1 = tableOffset + entrySize;
        w.put(note1 + 4, 7, 4); // SHT_NOTE
        // The two classes order and size their fields differently, hence a pair of offsets for
        // each: here the area's file offset, then its size and its alignment.
        w.word(note1 + (is64 ? 0x18 : 0x10), area);
        w.word(note1 + (is64 ? 0x20 : 0x14), areaSize);
        w.word(note1 + (is64 ? 0x30 : 0x20), 4);
        // Extends the image to the end of the second entry, whose last fields are otherwise never
        // written.
        w.put(tableOffset + 2 * entrySize - 1, 0, 1);
        // Back in the header: the table's offset, the size of one entry and the number of entries.
        w.word(is64 ? 0x28 : 0x20, tableOffset);
        w.put(is64 ? 0x3A : 0x2E, entrySize, 2);
        w.put(is64 ? 0x3C : 0x30, 2, 2);
    } else {
        const std::size_t entrySize = is64 ? 56 : 32;
        w.put(tableOffset, 4, 4); // PT_NOTE
        w.word(tableOffset + (is64 ? 0x08 : 0x04), area);
        w.word(tableOffset + (is64 ? 0x20 : 0x10), areaSize);
        w.word(tableOffset + (is64 ? 0x30 : 0x1C), 4);
        w.put(tableOffset + entrySize - 1, 0, 1);
        w.word(is64 ? 0x20 : 0x1C, tableOffset);
        w.put(is64 ? 0x36 : 0x2A, entrySize, 2);
        w.put(is64 ? 0x38 : 0x2C, 1, 2);
    }
    return w.bytes();
}

struct Layout {
    bool is64;
    bool bigEndian;
    Table table;
};

class ElfLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(ElfLayouts, FindsTheNoteAndSurvivesEveryCut) {
    const auto [is64, bigEndian, table] = GetParam();
    const auto bytes = makeElf(is64, bigEndian, table, {});
    EXPECT_EQ(readElfVersion(bytes).value_or(kNull), (FileVersion{1, 2, 3, 4}));
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<std::uint8_t> cut(bytes.begin(),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(readElfVersion(cut)) << "cut at " << length; // the tables come last
    }
    std::vector<std::uint8_t> corrupted = bytes;
    // One byte at a time takes extreme values and is then restored. The result is ignored, since a
    // change may hit the version itself or a byte that does not matter; what counts is that the
    // reader returns.
    for (std::size_t i = 0; i < corrupted.size(); ++i) {
        const std::uint8_t original = corrupted[i];
        for (const std::uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            corrupted[i] = value;
            (void)readElfVersion(corrupted);
        }
        corrupted[i] = original;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ClassesOrdersTables, ElfLayouts,
    ::testing::Values(Layout{true, false, Table::Sections}, Layout{true, true, Table::Sections},
                      Layout{false, false, Table::Sections}, Layout{false, true, Table::Sections},
                      Layout{true, false, Table::Segments}, Layout{false, true, Table::Segments}));

TEST(ElfVersion, OnlyTheFamilyNoteCounts) {
    struct Case {
        const char* what;
        Note note;
    };
    // "Quorvex" has the right length, so the name's content must be compared, and "Quorvel2" shows
    // that a matching start is not enough. Six bytes are too few for four 16-bit parts.
    const Case cases[] = {
        {"another owner", {"Quorvex", kVersionNoteType, 8}},
        {"an owner that only starts alike", {"Quorvel2", kVersionNoteType, 8}},
        {"another type", {"Quorvel", kVersionNoteType + 1, 8}},
        {"a shorter description", {"Quorvel", kVersionNoteType, 6}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(readElfVersion(makeElf(true, false, Table::Sections, c.note))) << c.what;
}

#ifdef QUORVEL_ELF_NOTE_FIXTURE
// The note as quorvel_add_version_note() puts it into a real executable, found through either table.
TEST(ElfVersion, ExecutableWithNote) {
    const fs::path file = QUORVEL_ELF_NOTE_FIXTURE;
    EXPECT_EQ(readFileVersion(file), (FileVersion{7, 8, 9, 10}));
    EXPECT_EQ(readFileVersion(QUORVEL_ELF_PLAIN_FIXTURE), kNull);

    auto bytes = test::readBytes(file);
    ASSERT_GT(bytes.size(), 64u);
    ASSERT_EQ(bytes[4], 2) << "the fixture is expected to be ELF64 here";
    ASSERT_EQ(bytes[5], 1) << "the fixture is expected to be little-endian here";
    // In ELF64 these two bytes hold the number of section headers. With none left, the note can
    // only be found through the program headers.
    bytes[0x3C] = bytes[0x3D] = 0; // no section headers: as after sstrip
    EXPECT_EQ(readElfVersion(bytes).value_or(kNull), (FileVersion{7, 8, 9, 10}));
}

TEST(ElfVersion, EveryTruncationOfTheExecutableGivesNothingOrTheVersion) {
    const auto bytes = test::readBytes(QUORVEL_ELF_NOTE_FIXTURE);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<std::uint8_t> cut(bytes.begin(),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const auto version = readElfVersion(cut);
        // Unlike in the built images, a shortened executable may still contain the note and a
        // table that leads to it, so the right version is allowed; a different one is not.
        ASSERT_TRUE(!version || *version == (FileVersion{7, 8, 9, 10})) << "cut at " << length;
    }
}
#endif

} // namespace
} // namespace quorvel::platform
