#include "platform/byte_source.h"
#include "platform/elf_version.h"
#include "platform/file_version.h"
#include "platform/pe_version.h"
#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quorvel::platform {

void PrintTo(const FileVersion& v, std::ostream* out) {
    *out << v.v1 << '.' << v.v2 << '.' << v.v3 << '.' << v.v4;
}

namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr FileVersion kNull{};

struct PeFixture {
    const char* file;
    FileVersion version;
};

const PeFixture kPeFixtures[] = {
    {"version_1_2_3_4.exe", {1, 2, 3, 4}},     // PE32+
    {"version_1_2_3_4_x86.exe", {1, 2, 3, 4}}, // PE32
    {"version_max.exe", {65535, 65535, 65535, 65535}},
    {"quorvel_updater_x86.exe", {0, 9, 5, 0}}, // the program's own resource script
    {"no_version.exe", kNull},                 // resources, none of them a version
};

class PeFileVersion : public ::testing::TestWithParam<PeFixture> {
protected:
    void SetUp() override {
#ifdef QUORVEL_PE_FIXTURE_DIR
        m_file = fs::path(QUORVEL_PE_FIXTURE_DIR) / GetParam().file;
        m_bytes = test::readBytes(m_file);
        ASSERT_FALSE(m_bytes.empty()) << m_file;
#else
        GTEST_SKIP()
            << "x86_64-w64-mingw32-windres was not found at configure time, so there are no PE fixtures "
               "(install binutils-mingw-w64-x86-64 and binutils-mingw-w64-i686)";
#endif
    }

    fs::path m_file;
    std::vector<std::uint8_t> m_bytes;
};

TEST_P(PeFileVersion, ReadsTheFixedFileVersion) {
    EXPECT_EQ(readFileVersion(m_file), GetParam().version);
    EXPECT_EQ(readPeVersion(m_bytes).value_or(kNull), GetParam().version);
}

// The resource sits at the end of the image, so every cut is somewhere inside a structure the reader walks.
TEST_P(PeFileVersion, EveryTruncationGivesNothingOrTheVersion) {
    const FileVersion expected = GetParam().version;
    for (std::size_t length = 0; length < m_bytes.size(); ++length) {
        // A copy of exactly that length, so that the sanitizer sees any read past its end.
        const std::vector<std::uint8_t> cut(m_bytes.begin(),
                                            m_bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const auto version = readPeVersion(cut);
        ASSERT_TRUE(!version || *version == expected) << "cut at " << length;
    }
}

TEST_P(PeFileVersion, TruncatedFilesGiveZerosOrTheVersion) {
    const TempDir dir;
    const fs::path cutFile = dir.path() / "cut.exe";
    const FileVersion expected = GetParam().version;
    // The parser has seen every length above; here the file path is sampled (under Wine a file costs some
    // 20 ms), with every one of the last few lengths.
#ifdef _WIN32
    const std::size_t stride = 97;
#else
    const std::size_t stride = 7;
#endif
    for (std::size_t length = 0; length < m_bytes.size();
         length += (length + 8 >= m_bytes.size()) ? 1 : stride) {
        ASSERT_TRUE(test::writeBytes(cutFile, m_bytes, length));
        const FileVersion version = readFileVersion(cutFile);
        ASSERT_TRUE(version == kNull || version == expected) << "cut at " << length;
    }
}

// Every byte set to values that make offsets and counts huge, zero or negative when taken as signed: the
// reader has to refuse or survive each, which the sanitizer build checks.
TEST_P(PeFileVersion, SurvivesEveryCorruptedByte) {
    std::vector<std::uint8_t> bytes = m_bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t original = bytes[i];
        for (const std::uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            bytes[i] = value;
            (void)readPeVersion(bytes);
        }
        bytes[i] = original;
    }
    EXPECT_EQ(readPeVersion(bytes).value_or(kNull), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeFileVersion, ::testing::ValuesIn(kPeFixtures), [](const auto& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    return name;
});

#ifdef QUORVEL_PE_FIXTURE_DIR
TEST(PeVersion, WrongFixedInfoSignatureIsNoVersion) {
    auto bytes = test::readBytes(fs::path(QUORVEL_PE_FIXTURE_DIR) / "version_1_2_3_4.exe");
    const std::uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(signature), std::end(signature));
    ASSERT_NE(at, bytes.end());
    at[3] = 0xFF;
    EXPECT_FALSE(readPeVersion(bytes));

    const TempDir dir;
    ASSERT_TRUE(test::writeBytes(dir.path() / "bad.exe", bytes, bytes.size()));
    EXPECT_EQ(readFileVersion(dir.path() / "bad.exe"), kNull);
}
#endif

// A file of the given size that begins with the given bytes and holds zeros after them; counts what is read.
class CountingSource final : public ByteSource {
public:
    CountingSource(std::vector<std::uint8_t> start, std::uint64_t size)
        : m_start(std::move(start))
        , m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::size_t length) const override {
        if (!contains(offset, length))
            return std::nullopt;
        m_read += length;
        std::vector<std::uint8_t> bytes(length);
        for (std::size_t i = 0; i < length && offset + i < m_start.size(); ++i)
            bytes[i] = m_start[static_cast<std::size_t>(offset + i)];
        return bytes;
    }
    std::uint64_t bytesRead() const { return m_read; }

private:
    std::vector<std::uint8_t> m_start;
    std::uint64_t m_size;
    mutable std::uint64_t m_read = 0;
};

#ifdef QUORVEL_PE_FIXTURE_DIR
TEST(PeVersion, ReadsOnlyTheHeadersAndTheVersionResource) {
    const CountingSource source(test::readBytes(fs::path(QUORVEL_PE_FIXTURE_DIR) / "version_1_2_3_4.exe"),
                                std::uint64_t{6} << 30);
    EXPECT_EQ(readPeVersion(source).value_or(kNull), (FileVersion{1, 2, 3, 4}));
    EXPECT_LE(source.bytesRead(), 32u * 1024);
}
#endif

#if !defined(_WIN32)
// Installers and self-extracting tools carry hundreds of megabytes after the image, while the version sits in
// the headers and resources near the front. A sparse tail makes such a file without the disk space.
TEST(FileVersion, LargeExecutablesKeepTheirVersion) {
    const struct {
        fs::path fixture;
        FileVersion version;
    } cases[] = {
#ifdef QUORVEL_PE_FIXTURE_DIR
        {fs::path(QUORVEL_PE_FIXTURE_DIR) / "version_1_2_3_4.exe", {1, 2, 3, 4}},
#endif
#ifdef QUORVEL_ELF_NOTE_FIXTURE
        {QUORVEL_ELF_NOTE_FIXTURE, {7, 8, 9, 10}},
#endif
    };
    const TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture.string());
        const fs::path big = dir.path() / "big";
        fs::copy_file(c.fixture, big, fs::copy_options::overwrite_existing);
        fs::resize_file(big, std::uintmax_t{300} << 20);
        EXPECT_EQ(readFileVersion(big), c.version);
    }
}
#endif

TEST(FileVersion, MissingFileAndDirectoryAreZero) {
    const TempDir dir;
    EXPECT_EQ(readFileVersion(dir.path() / "missing.exe"), kNull);
    EXPECT_EQ(readFileVersion(dir.path()), kNull);
    EXPECT_EQ(readFileVersion({}), kNull);
}

TEST(FileVersion, GarbageIsZero) {
    const TempDir dir;
    std::mt19937 random(20240501);
    for (const std::size_t size : {1, 2, 64, 4096, 70000}) {
        std::vector<std::uint8_t> bytes(size);
        std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<std::uint8_t>(random()); });
        // With and without a DOS signature, and with a PE offset that points at itself or past the end.
        for (const int variant : {0, 1, 2}) {
            if (variant > 0 && size >= 0x40) {
                bytes[0] = 'M';
                bytes[1] = 'Z';
                const std::uint32_t peOffset = variant == 1 ? 0x3C : 0xFFFFFFF0u;
                for (int b = 0; b < 4; ++b)
                    bytes[0x3C + b] = static_cast<std::uint8_t>(peOffset >> (8 * b));
            }
            EXPECT_FALSE(readPeVersion(bytes)) << size << '/' << variant;
            const fs::path file = dir.path() / "garbage.exe";
            ASSERT_TRUE(test::writeBytes(file, bytes, bytes.size()));
            EXPECT_EQ(readFileVersion(file), kNull) << size << '/' << variant;
        }
    }
}

#if defined(QUORVEL_PE_FIXTURE_DIR) && !defined(_WIN32)
TEST(FileVersion, FollowsSymbolicLinks) {
    const TempDir dir;
    const fs::path link = dir.path() / "link.exe";
    fs::create_symlink(fs::path(QUORVEL_PE_FIXTURE_DIR) / "version_max.exe", link);
    EXPECT_EQ(readFileVersion(link), (FileVersion{65535, 65535, 65535, 65535}));

    fs::create_directory_symlink(dir.path(), dir.path() / "dirlink");
    EXPECT_EQ(readFileVersion(dir.path() / "dirlink"), kNull);
}
#endif

} // namespace
} // namespace quorvel::platform
