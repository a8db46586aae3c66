/*
 * Exercises the current user's registry through its public interface, with further tests off
 * Windows that work on the SQLite hive file itself. The fixture points QUORVEL_REGISTRY at a new
 * temporary folder, and the tests then reach the store through openCurrentUserRegistry(), which
 * follows the environment as it is at the call. Several tests write through one connection and
 * check through a second, so that what they see has reached the store. The tests with several
 * processes fork, give each child a connection of its own and learn the outcome from exit codes,
 * since a failed expectation in a child would not reach the parent.
 */
#include "platform/environment.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#ifndef _WIN32
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace quorvel::platform;
namespace fs = std::filesystem;

namespace {

// Everything the tests write lies below this key, so that a run under Wine or on Windows can clean up.
constexpr std::u16string_view kBase = u"Software\\QuorvelRegistryTest";

// The relative part is passed on as it stands, doubled or trailing separators included; the path
// tests depend on that.
std::u16string under(std::u16string_view relative) {
    return std::u16string(kBase) + u"\\" + std::u16string(relative);
}

// Repeats after 256 bytes and runs through every byte value on the way, since 7 is odd: 3, 10, 17
// and so on, with 255 at index 36 and 6 after it. Zeros thus fall inside long data, and a store
// that stopped at the first NUL would return too little.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t((i * 7 + 3) & 0xFF);
    return bytes;
}

// A missing value reads as an impossible one, so that a failed expectation never dereferences nothing.
RegValue at(const RegistryKey& key, std::u16string_view name) {
    return key.readValue(name).value_or(RegValue{0xFFFFFFFFu, u"<missing>", 0xFFFFFFFFu, {}});
}

// An empty value removes the variable on both branches. Together with getEnv(), which gives an
// empty string for an unset one, this lets a saved value be put back without remembering whether
// it was set.
void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

std::string getEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A private hive file (or, on Windows, a private key) for each test; the environment comes back afterwards.
class RegistryTest : public ::testing::Test {
protected:
    // The order matters: the old values are saved before QUORVEL_REGISTRY is replaced, and that is
    // replaced before the first open. Otherwise the deletion of kBase would go to the hive that
    // the user's own environment names.
    void SetUp() override {
        // A random number and the test's name keep the folders of runs side by side apart.
        m_dir = fs::temp_directory_path() /
                ("quorvel-registry-test-" + std::to_string(std::random_device()()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        for (const char* name : {"QUORVEL_REGISTRY", "XDG_CONFIG_HOME", "HOME"})
            m_savedEnv.emplace_back(name, getEnv(name));
        setEnv("QUORVEL_REGISTRY", hiveFile().string());
        openCurrentUserRegistry()->deleteKey(kBase);
    }

    // Deletes the key while the test's environment still holds, then restores the variables. The
    // folder goes last, and the error_code overload keeps a failing removal from throwing out of
    // the teardown.
    void TearDown() override {
        openCurrentUserRegistry()->deleteKey(kBase);
        for (const auto& [name, value] : m_savedEnv)
            setEnv(name.c_str(), value);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    fs::path hiveFile() const { return m_dir / "registry.sqlite"; }
    fs::path dir() const { return m_dir; }

private:
    fs::path m_dir;
    // An empty second half stands for a variable that was not set.
    std::vector<std::pair<std::string, std::string>> m_savedEnv;
};

TEST_F(RegistryTest, EveryTypeComesBackFromAFreshConnection) {
    const std::u16string longText(20000, u'x');
    const struct {
        std::u16string name;
        RegValue value;
    } cases[] = {
        {u"EmptyText", {REG_TYPE_SZ, u"", 0, {}}},
        {u"Text", {REG_TYPE_SZ, u"/opt/quorvel/hub", 0, {}}},
        {u"Unicode", {REG_TYPE_SZ, u"Gr\u00fc\u00dfe \u2713 \U0001F600 \"q\" \\ back", 0, {}}},
        {u"LongText", {REG_TYPE_SZ, longText, 0, {}}},
        {u"Zero", {REG_TYPE_DWORD, u"", 0, {}}},
        {u"Max", {REG_TYPE_DWORD, u"", 0xFFFFFFFFu, {}}},
        {u"Mixed", {REG_TYPE_DWORD, u"", 0x12345678u, {}}},
        {u"EmptyBinary", {REG_TYPE_BINARY, u"", 0, {}}},
        {u"Binary", {REG_TYPE_BINARY, u"", 0, {0x00, 0xFF, 0x10, 0x00}}},
        {u"LongBinary", {REG_TYPE_BINARY, u"", 0, pattern(300000)}},
        {u"", {REG_TYPE_SZ, u"the default value", 0, {}}},
    };
    {
        // The writer's scope ends before the second connection opens, so the values compared below
        // come from the store and not from state the writer still holds.
        auto registry = openCurrentUserRegistry();
        auto key = registry->openKey(under(u"Types"), RegAccess::Write, true);
        ASSERT_TRUE(key);
        for (const auto& c : cases) {
            bool written = false;
            // The writer is chosen by the expected type; the table holds strings, DWORDs and
            // binaries, so default means binary here.
            switch (c.value.type) {
            case REG_TYPE_SZ:
                written = key->writeString(c.name, c.value.text);
                break;
            case REG_TYPE_DWORD:
                written = key->writeDWord(c.name, c.value.dword);
                break;
            default:
                written = key->writeBinary(c.name, c.value.data);
                break;
            }
            EXPECT_TRUE(written) << std::string(c.name.begin(), c.name.end());
        }
    }
    auto registry = openCurrentUserRegistry();
    auto key = registry->openKey(under(u"Types"), RegAccess::Read);
    ASSERT_TRUE(key);
    for (const auto& c : cases) {
        const auto value = key->readValue(c.name);
        ASSERT_TRUE(value) << std::string(c.name.begin(), c.name.end());
        // Fields the type does not use are compared as well: a DWORD must come back with empty
        // text and no data, a string with dword 0.
        EXPECT_EQ(value->type, c.value.type);
        EXPECT_TRUE(value->text == c.value.text);
        EXPECT_EQ(value->dword, c.value.dword);
        EXPECT_EQ(value->data, c.value.data);
    }
    EXPECT_FALSE(key->readValue(u"Missing"));
}

TEST_F(RegistryTest, OverwritingChangesTheTypeAndOtherTypeNumbersKeepTheirBytes) {
    auto registry = openCurrentUserRegistry();
    auto key = registry->openKey(under(u"Raw"), RegAccess::Write, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString(u"V", u"text"));
    // Same name, other type: the later write must win, type included.
    ASSERT_TRUE(key->writeDWord(u"V", 7));
    EXPECT_EQ(at(*key, u"V").type, REG_TYPE_DWORD);
    EXPECT_EQ(at(*key, u"V").dword, 7u);

    // The text %X% as UTF-16, low byte first, with its closing NUL: four units in eight bytes. It
    // is read back below as three characters, so the NUL is not part of the text.
    const std::vector<std::uint8_t> expandSz = {'%', 0, 'X', 0, '%', 0, 0, 0};
    ASSERT_TRUE(key->writeRaw(u"Expand", 2, expandSz));
    ASSERT_TRUE(key->writeRaw(u"Qword", 11, pattern(8)));
    ASSERT_TRUE(key->writeRaw(u"None", 0, {}));
    ASSERT_TRUE(key->writeRaw(u"Sz", REG_TYPE_SZ, {'h', 0, 'i', 0, 0, 0}));
    // Raw bytes must fit their type: a DWORD takes four bytes, not three, and three bytes are no
    // whole number of UTF-16 units.
    EXPECT_FALSE(key->writeRaw(u"BadDword", REG_TYPE_DWORD, {1, 2, 3}));
    EXPECT_FALSE(key->writeRaw(u"BadSz", REG_TYPE_SZ, {'h', 0, 'i'}));

    // The registry object is a temporary that dies at the end of this statement, while the key is
    // used further down. A key must therefore stay usable without the Registry that opened it.
    auto reader = openCurrentUserRegistry()->openKey(under(u"Raw"), RegAccess::Read);
    ASSERT_TRUE(reader);
    EXPECT_EQ(at(*reader, u"Expand").type, 2u);
    EXPECT_TRUE(at(*reader, u"Expand").text == u"%X%");
    EXPECT_EQ(at(*reader, u"Qword").type, 11u);
    EXPECT_EQ(at(*reader, u"Qword").data, pattern(8));
    EXPECT_EQ(at(*reader, u"None").type, 0u);
    EXPECT_TRUE(at(*reader, u"Sz").text == u"hi");
    // A refused write leaves no value behind, not even an empty one.
    EXPECT_FALSE(reader->readValue(u"BadDword"));
    EXPECT_FALSE(reader->readValue(u"BadSz"));
}

TEST_F(RegistryTest, KeysAndNamesIgnoreAsciiCaseButKeepTheirSpelling) {
    auto registry = openCurrentUserRegistry();
    {
        auto key = registry->openKey(under(u"Quorvel\\QuorvelHub"), RegAccess::Write, true);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->writeString(u"Path", u"/opt/hub"));
        ASSERT_TRUE(key->writeString(u"\u00c4rger", u"umlaut"));
    }
    EXPECT_TRUE(registry->keyExists(under(u"QUORVEL\\quorvelhub")));
    // Opened without creation, so it must find the key made above under another spelling.
    auto key = registry->openKey(under(u"quorvel\\QUORVELHUB"), RegAccess::Write);
    ASSERT_TRUE(key);
    EXPECT_TRUE(at(*key, u"pATH").text == u"/opt/hub");
    // Case does not make a new value: this overwrites the one stored as Path, and the list below
    // still shows two names with the first spelling kept. The list is compared unsorted, so its
    // order counts too.
    ASSERT_TRUE(key->writeString(u"PATH", u"/opt/hub2"));
#ifndef _WIN32
    // The hive folds ASCII letters only (Windows folds more): \u00e4 and \u00c4 are two names.
    EXPECT_FALSE(key->readValue(u"\u00e4rger"));
#endif
    EXPECT_EQ(key->valueNames(), (std::vector<std::u16string>{u"Path", u"\u00c4rger"}));
    EXPECT_TRUE(at(*key, u"path").text == u"/opt/hub2");

    // Adds just Sub, as the keys above it are matched whatever their case. The parent's listing
    // then shows that passing through QuorvelHub in another spelling does not rename it.
    ASSERT_TRUE(registry->openKey(under(u"QUORVEL\\quorvelhub\\Sub"), RegAccess::Write, true));
    auto parent = registry->openKey(under(u"QUORVEL"), RegAccess::Read);
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->subKeyNames(), std::vector<std::u16string>{u"QuorvelHub"});
}

TEST_F(RegistryTest, PathsIgnoreOuterSeparatorsAndRefuseEmptyParts) {
    auto registry = openCurrentUserRegistry();
    // One separator in front and one behind are dropped, which leaves A\B; two behind are dropped
    // just the same further down.
    ASSERT_TRUE(registry->openKey(u"\\" + under(u"A\\B\\"), RegAccess::Write, true));
    EXPECT_TRUE(registry->keyExists(under(u"A\\B")));
    EXPECT_TRUE(registry->keyExists(under(u"A\\B\\\\")));
    // A doubled separator inside the path is an empty part and is not folded into one: neither
    // lookup nor creation accepts it.
    EXPECT_FALSE(registry->keyExists(under(u"A\\\\B")));
    EXPECT_FALSE(registry->openKey(under(u"A\\\\C"), RegAccess::Write, true));
    // The empty path names the root, which exists without having been made by the test.
    EXPECT_TRUE(registry->keyExists(u""));
}

TEST_F(RegistryTest, OpeningRespectsAccessAndCreation) {
    auto registry = openCurrentUserRegistry();
    EXPECT_FALSE(registry->openKey(under(u"Missing"), RegAccess::Write));
    // The creation flag has no effect for a reader: Read with it still fails and makes nothing, as
    // the next line checks.
    EXPECT_FALSE(registry->openKey(under(u"Missing"), RegAccess::Read, true));
    EXPECT_FALSE(registry->keyExists(under(u"Missing")));

    // Missing keys on the way are made too, here Made and Deep.
    ASSERT_TRUE(registry->openKey(under(u"Made\\Deep\\Down"), RegAccess::Write, true));
    EXPECT_TRUE(registry->keyExists(under(u"Made\\Deep")));

    // The key exists; it is the Read access that makes the three writers refuse. The last check
    // shows that none of them stored X before refusing.
    auto reader = registry->openKey(under(u"Made"), RegAccess::Read);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->writeString(u"X", u"y"));
    EXPECT_FALSE(reader->writeDWord(u"X", 1));
    EXPECT_FALSE(reader->writeBinary(u"X", {1}));
    EXPECT_FALSE(reader->readValue(u"X"));
}

TEST_F(RegistryTest, DeletingKeysIsRecursiveAndDeletingValuesIsPrecise) {
    auto registry = openCurrentUserRegistry();
    {
        auto leaf = registry->openKey(under(u"Tree\\Branch\\Leaf"), RegAccess::Write, true);
        ASSERT_TRUE(leaf);
        ASSERT_TRUE(leaf->writeDWord(u"N", 1));
        auto trunk = registry->openKey(under(u"Tree"), RegAccess::Write);
        ASSERT_TRUE(trunk->writeString(u"Keep", u"k"));
        ASSERT_TRUE(trunk->writeString(u"Drop", u"d"));
        // Removal ignores case like reading, so DROP takes away Drop; the second call finds
        // nothing left and says so with false.
        ASSERT_TRUE(trunk->deleteValue(u"DROP"));
        EXPECT_FALSE(trunk->deleteValue(u"Drop"));
        EXPECT_EQ(trunk->valueNames(), std::vector<std::u16string>{u"Keep"});
    }
    // The spelling differs from the stored one and the key still has a child: Leaf goes with
    // Branch, while Tree, one level up, stays.
    EXPECT_TRUE(registry->deleteKey(under(u"tree\\BRANCH")));
    EXPECT_FALSE(registry->keyExists(under(u"Tree\\Branch\\Leaf")));
    EXPECT_FALSE(registry->keyExists(under(u"Tree\\Branch")));
    EXPECT_TRUE(registry->keyExists(under(u"Tree")));
    EXPECT_FALSE(registry->deleteKey(under(u"Tree\\Branch")));
    // The empty path and a lone separator both come down to the root, which cannot be deleted.
    EXPECT_FALSE(registry->deleteKey(u""));
    EXPECT_FALSE(registry->deleteKey(u"\\"));

    // A key deleted while open takes no more writes, and a new key of the same name starts empty.
    auto open = registry->openKey(under(u"Tree"), RegAccess::Write);
    ASSERT_TRUE(registry->deleteKey(under(u"Tree")));
    EXPECT_FALSE(open->writeString(u"Late", u"x"));
    // Keep was still stored when the old key was deleted, so an empty list here shows that the
    // values went with their key.
    auto again = registry->openKey(under(u"Tree"), RegAccess::Write, true);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->valueNames().empty());
}

TEST_F(RegistryTest, ListingGivesSubkeysAndValues) {
    auto registry = openCurrentUserRegistry();
    for (auto name : {u"Gamma", u"alpha", u"Beta"})
        ASSERT_TRUE(registry->openKey(under(u"List\\") + name, RegAccess::Write, true));
    auto key = registry->openKey(under(u"List"), RegAccess::Write);
    ASSERT_TRUE(key->writeDWord(u"Second", 2));
    ASSERT_TRUE(key->writeDWord(u"First", 1));
    ASSERT_TRUE(key->writeString(u"", u"default"));

    // Sorted first, so the test does not depend on the listing order. Comparison is by code unit,
    // where ASCII capitals come before small letters: Beta, Gamma, then alpha.
    auto names = key->subKeyNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Beta", u"Gamma", u"alpha"}));
    // The default value is listed too, as an empty name, which sorts to the front.
    auto values = key->valueNames();
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::u16string>{u"", u"First", u"Second"}));
}

TEST_F(RegistryTest, CommittedTransactionLandsForEveryReader) {
    auto registry = openCurrentUserRegistry();
    {
        // Begun before the key is opened through the same registry, so that making the key belongs
        // to the transaction as much as the two values do.
        auto transaction = registry->beginTransaction();
        ASSERT_TRUE(transaction);
        auto key = registry->openKey(under(u"Txn"), RegAccess::Write, true);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->writeDWord(u"A", 1));
        ASSERT_TRUE(key->writeString(u"B", u"two"));
        EXPECT_TRUE(transaction->commit());
        // A transaction commits once; asking again gives false and takes nothing back, as the
        // reads below show.
        EXPECT_FALSE(transaction->commit());
    }
    auto other = openCurrentUserRegistry()->openKey(under(u"Txn"), RegAccess::Read);
    ASSERT_TRUE(other);
    EXPECT_EQ(at(*other, u"A").dword, 1u);
    EXPECT_TRUE(at(*other, u"B").text == u"two");
}

// Expandable text keeps its type and reads as text; its references expand as Windows expands them.
TEST_F(RegistryTest, ExpandableTextReadsAsTextAndExpandsFromTheEnvironment) {
    {
        auto key = openCurrentUserRegistry()->openKey(under(u"Expand"), RegAccess::Write, true);
        ASSERT_TRUE(key);
        ASSERT_TRUE(
            key->writeRaw(u"Path", REG_TYPE_EXPAND_SZ, registryStringBytes(u"%QUORVEL_TEST_DIR%\\hub.exe")));
    }
    auto key = openCurrentUserRegistry()->openKey(under(u"Expand"), RegAccess::Read);
    ASSERT_TRUE(key);
    // Reading does not expand: the percent signs come back as stored, and expansion is a separate
    // call on the text.
    EXPECT_EQ(at(*key, u"Path").type, std::uint32_t(REG_TYPE_EXPAND_SZ));
    EXPECT_TRUE(at(*key, u"Path").text == u"%QUORVEL_TEST_DIR%\\hub.exe");

    // The fixture does not save this variable, so the test does it and puts the value back in its
    // last step.
    const std::string saved = getEnv("QUORVEL_TEST_DIR");
    setEnv("QUORVEL_TEST_DIR", "C:\\Quorvel Tools");
    // A reference needs two percent signs and a variable that is set. The unset name keeps its
    // signs, and the single one in "100% sure" stays a plain character.
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"%QUORVEL_TEST_DIR%\\hub.exe", u"C:\\Quorvel Tools\\hub.exe"},
        {u"a%QUORVEL_TEST_DIR%b%QUORVEL_TEST_DIR%", u"aC:\\Quorvel ToolsbC:\\Quorvel Tools"},
        {u"%QUORVEL_UNSET_VARIABLE%\\x", u"%QUORVEL_UNSET_VARIABLE%\\x"},
        {u"100% sure", u"100% sure"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(expandEnvironmentStrings(c.in) == c.out) << std::string(c.in.begin(), c.in.end());
    // A name with a lone surrogate names no variable.
    const std::u16string loneSurrogate = {u'%', u'Q', 0xD800, u'%'};
    EXPECT_TRUE(expandEnvironmentStrings(loneSurrogate) == loneSurrogate);
#ifndef _WIN32
    // The environment is bytes here: what is not UTF-8 reads as U+FFFD, and the byte after a broken sequence
    // is kept.
    setEnv("QUORVEL_TEST_DIR", "/opt/Caf\xC3"
                               "A/\xE2\x82");
    // C3 announces one more byte but A is not a fitting one, so C3 alone becomes U+FFFD and A
    // stays; E2 82 lacks its third byte and becomes a single U+FFFD. The literal above is split
    // because the A would otherwise be read as a further digit of the hex escape.
    EXPECT_TRUE(expandEnvironmentStrings(u"%QUORVEL_TEST_DIR%") == u"/opt/Caf\uFFFDA/\uFFFD");
#endif
    setEnv("QUORVEL_TEST_DIR", saved);
}

#ifndef _WIN32

// The Windows registry has no transactions of its own: only the hive can roll back.
TEST_F(RegistryTest, TransactionDestroyedWithoutCommitLeavesNothing) {
    auto registry = openCurrentUserRegistry();
    {
        // Written outside a transaction, as the state the rollback has to bring back.
        auto key = registry->openKey(under(u"Before"), RegAccess::Write, true);
        ASSERT_TRUE(key->writeDWord(u"Kept", 1));
    }
    {
        auto transaction = registry->beginTransaction();
        auto key = registry->openKey(under(u"Txn\\Inner"), RegAccess::Write, true);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->writeDWord(u"A", 1));
        // Changed and then deleted inside the transaction: both steps have to be undone for Kept
        // to read 1 again, not 99.
        auto before = registry->openKey(under(u"Before"), RegAccess::Write);
        ASSERT_TRUE(before->writeDWord(u"Kept", 99));
        ASSERT_TRUE(registry->deleteKey(under(u"Before")));
        {
            // The inner commit succeeds but is provisional: the outer transaction ends without
            // one, and Nested vanishes with it.
            auto inner = registry->beginTransaction();
            ASSERT_TRUE(registry->openKey(under(u"Nested"), RegAccess::Write, true));
            EXPECT_TRUE(inner->commit());
        }
    }
    EXPECT_FALSE(registry->keyExists(under(u"Txn")));
    EXPECT_FALSE(registry->keyExists(under(u"Nested")));
    auto before = openCurrentUserRegistry()->openKey(under(u"Before"), RegAccess::Read);
    ASSERT_TRUE(before);
    EXPECT_EQ(at(*before, u"Kept").dword, 1u);

    // An inner scope rolled back leaves the outer one's writes alone.
    {
        auto outer = registry->beginTransaction();
        ASSERT_TRUE(registry->openKey(under(u"Outer"), RegAccess::Write, true));
        {
            auto inner = registry->beginTransaction();
            ASSERT_TRUE(registry->openKey(under(u"Dropped"), RegAccess::Write, true));
        }
        // Comes after the inner scope has rolled back, so the outer transaction must still be
        // usable then.
        EXPECT_TRUE(outer->commit());
    }
    EXPECT_TRUE(registry->keyExists(under(u"Outer")));
    EXPECT_FALSE(registry->keyExists(under(u"Dropped")));
}

TEST_F(RegistryTest, HiveLocationFollowsTheEnvironment) {
    const auto config = dir() / "config";
    const auto home = dir() / "home";
    // QUORVEL_REGISTRY takes precedence, so it has to go before the other two variables can decide
    // the place.
    setEnv("QUORVEL_REGISTRY", "");
    setEnv("XDG_CONFIG_HOME", config.string());
    // The folders config and quorvel do not exist yet; they are made along with the hive. The
    // environment is read anew when a registry is opened, which lets one test try several places.
    ASSERT_TRUE(openCurrentUserRegistry()->openKey(u"Software\\X", RegAccess::Write, true));
    EXPECT_TRUE(fs::exists(config / "quorvel" / "registry.sqlite"));

    // A relative XDG_CONFIG_HOME is invalid and ignored.
    for (const std::string xdg : {"", "relative/dir"}) {
        // An empty string removes the variable, so the two rounds are: not set, and set to a
        // relative path. Both must end below HOME.
        setEnv("XDG_CONFIG_HOME", xdg);
        setEnv("HOME", home.string());
        ASSERT_TRUE(openCurrentUserRegistry()->openKey(u"Software\\Y", RegAccess::Write, true));
        EXPECT_TRUE(fs::exists(home / ".config" / "quorvel" / "registry.sqlite"));
    }
    // A relative path that was followed would have made this folder below the working directory.
    EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(RegistryTest, DamagedHiveIsMovedAsideAndAFreshOneUsed) {
    const struct {
        const char* what;
        // An SQLite file starts with a header of 100 bytes. Keeping it gives a file that still
        // looks like a database and whose damage lies in what follows.
        bool keepSqliteHeader;
    } cases[] = {{"garbage", false}, {"damaged pages", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto registry = openCurrentUserRegistry();
            auto key = registry->openKey(under(u"Data"), RegAccess::Write, true);
            // Two hundred distinct names with 1000 bytes each: i = 0 gives VAx, 26 gives VAxx and
            // 199 gives VR with eight x. The hive grows to many pages, so there is plenty to
            // damage behind the header.
            for (int i = 0; i < 200; ++i)
                ASSERT_TRUE(key->writeBinary(u"V" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                                 std::u16string(i / 26 + 1, u'x'),
                                             pattern(1000)));
        }
        std::string damage;
        {
            std::ifstream in(hiveFile(), std::ios::binary);
            damage.assign(std::istreambuf_iterator<char>(in), {});
        }
        // Closing the writer has to bring the data into the main file; were it still in the
        // write-ahead log, the overwriting below would hit next to nothing.
        ASSERT_GT(damage.size(), 8192u);
        for (std::size_t i = c.keepSqliteHeader ? 100 : 0; i < damage.size(); ++i)
            damage[i] = char((i * 131 + 17) & 0xFF);
        {
            std::ofstream out(hiveFile(), std::ios::binary | std::ios::trunc);
            out << damage;
        }
        // A journal left beside the damaged file could supply good pages again, so both go.
        fs::remove(hiveFile().string() + "-wal");
        fs::remove(hiveFile().string() + "-shm");

        auto registry = openCurrentUserRegistry();
        const auto aside = registry->movedAsideFile();
        ASSERT_TRUE(aside);
        EXPECT_EQ(aside->parent_path(), hiveFile().parent_path());
        // rfind from position 0 tests for a prefix: the result is 0 just when the name starts with
        // it. What follows the prefix is left open.
        EXPECT_EQ(aside->filename().string().rfind("registry.sqlite.damaged-", 0), 0u);
        std::ifstream kept(*aside, std::ios::binary);
        // Moved, not repaired or rewritten: the bytes are those the test put there.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damage);

        EXPECT_FALSE(registry->keyExists(under(u"Data")));
        auto key = registry->openKey(under(u"Fresh"), RegAccess::Write, true);
        ASSERT_TRUE(key);
        EXPECT_TRUE(key->writeDWord(u"Works", 1));
        // The notice belongs to the connection that moved the file; a later one finds a working
        // hive and has none.
        EXPECT_FALSE(openCurrentUserRegistry()->movedAsideFile());
        fs::remove(*aside);
    }
}

// Someone else's database where the hive belongs, as a file or through a link: looked at, never changed
// (not even its journal mode), never moved; the registry then holds nothing and says why.
TEST_F(RegistryTest, AnotherProgramsDatabaseIsLeftByteForByte) {
    const auto slurp = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const struct {
        const char* what;
        bool throughLink;
        const char* setup;
    } cases[] = {
        {"a file", false, "CREATE TABLE other(x); INSERT INTO other VALUES(42)"},
        {"a link", true, "CREATE TABLE other(x); INSERT INTO other VALUES(42)"},
        {"a link, with an application id of its own", true,
         "PRAGMA application_id = 7; CREATE TABLE other(x)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(hiveFile());
        const fs::path database = c.throughLink ? dir() / "someone-elses.db" : hiveFile();
        // Removing the hive path takes away a link and not its target, so the database of the
        // round before is removed by itself.
        fs::remove(database);
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(database.c_str(), &raw), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(raw, c.setup, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(raw);
        }
        if (c.throughLink)
            fs::create_symlink(database, hiveFile());
        // Taken after the raw connection has closed and before the registry opens, so that a
        // difference found later comes from the registry.
        const std::string before = slurp(database);

        auto registry = openCurrentUserRegistry();
        EXPECT_FALSE(registry->movedAsideFile());
        EXPECT_FALSE(registry->openKey(u"Software\\Z", RegAccess::Write, true));
        EXPECT_NE(registry->lastError().find(u"not a Quorvel registry hive"), std::u16string::npos);
        // Closed before the comparison, because SQLite may also write when a connection closes.
        registry.reset();

        EXPECT_EQ(slurp(database), before);
        EXPECT_EQ(fs::is_symlink(hiveFile()), c.throughLink);
        if (c.throughLink)
            EXPECT_EQ(fs::read_symlink(hiveFile()), database);
        for (const char* journal : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(fs::exists(database.string() + journal)) << journal;
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir())) {
            (void)entry;
            ++files;
        }
        // With a link there are two entries, the link and its database; without one just the
        // database in the hive's place.
        EXPECT_EQ(files, c.throughLink ? 2u : 1u) << "nothing moved aside or made beside it";
    }
}

// Names are UTF-8 in the file, where the sqlite3 shell or another program may have written them badly: each
// maximal invalid part reads as one U+FFFD and the bytes after it as themselves. A name that has no UTF-8
// form (a lone surrogate) or holds a NUL is never written.
TEST_F(RegistryTest, NamesThatAreNotUtf8ReadWithReplacementsAndUnwritableNamesAreRefused) {
    auto registry = openCurrentUserRegistry();
    auto key = registry->openKey(under(u"Names"), RegAccess::Write, true);
    ASSERT_TRUE(key);
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(hiveFile().c_str(), &raw), SQLITE_OK);
        // The casts put raw bytes into text columns, which SQLite does not check for valid UTF-8.
        // The rows hang on the key whose fold is NAMES, the upper-case form of the name opened
        // above, and the data 01000000 is a DWORD of 1, low byte first.
        const char* rows =
            "INSERT INTO regvalue(key, name, fold, type, data) "
            "SELECT id, CAST(column1 AS TEXT), CAST(column1 AS TEXT), 4, x'01000000' FROM regkey, "
            "(VALUES (x'C341'), (x'EDA08042'), (x'F09F9880'), (x'C0AF')) WHERE fold = 'NAMES';"
            "INSERT INTO regkey(parent, name, fold) SELECT id, CAST(x'E28241' AS TEXT), "
            "CAST(x'E28241' AS TEXT) FROM regkey WHERE fold = 'NAMES';";
        EXPECT_EQ(sqlite3_exec(raw, rows, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        sqlite3_close(raw);
    }
    // C3 41 gives one U+FFFD and A. ED A0 80 42 gives three and B, because A0 may not follow ED
    // and neither A0 nor 80 can start a character. F0 9F 98 80 is whole. C0 AF gives two, as C0 is
    // not valid anywhere in UTF-8.
    EXPECT_EQ(key->valueNames(), (std::vector<std::u16string>{u"\uFFFDA", u"\uFFFD\uFFFD\uFFFDB",
                                                              u"\U0001F600", u"\uFFFD\uFFFD"}));
    // E2 82 is the broken start of one three-byte character, so it gives one U+FFFD and not two.
    EXPECT_EQ(key->subKeyNames(), std::vector<std::u16string>{u"\uFFFDA"});

    const std::u16string loneHigh = {u'a', 0xD800};
    const std::u16string loneLow = {0xDC00, u'b'};
    const std::u16string withNul = {u'a', 0, u'b'};
    for (const auto& name : {loneHigh, loneLow, withNul}) {
        EXPECT_FALSE(key->writeString(name, u"x"));
        EXPECT_FALSE(key->writeDWord(name, 1));
        EXPECT_FALSE(registry->openKey(under(u"Names\\") + name, RegAccess::Write, true));
    }
    // The counts are those from before the loop: the refused names left neither a value nor a key.
    EXPECT_EQ(key->valueNames().size(), 4u);
    EXPECT_EQ(key->subKeyNames().size(), 1u);
    // A whole pair is a character like any other.
    const std::u16string pair = {0xD83D, 0xDE00, u'!'};
    // The two halves join to U+1F600, which has a UTF-8 form of four bytes.
    EXPECT_TRUE(key->writeString(pair, u"x"));
    EXPECT_TRUE(at(*key, pair).text == u"x");
}

TEST_F(RegistryTest, AnEmptyFileIsAdopted) {
    // The fixture has already opened a hive here, so it has to go before an empty file can take
    // its place.
    fs::remove(hiveFile());
    std::ofstream{hiveFile()};
    // No content is not damage: the file is taken as a new hive and nothing is moved aside.
    EXPECT_FALSE(openCurrentUserRegistry()->movedAsideFile());
    EXPECT_TRUE(openCurrentUserRegistry()->openKey(u"Software\\Z", RegAccess::Write, true));
}

TEST_F(RegistryTest, HiveThatCannotBeCreatedGivesNothingAndRefusesWrites) {
    // No folder can be made below a regular file, so creating the hive fails whoever runs the
    // test, root included.
    const auto blocker = dir() / "not-a-folder";
    std::ofstream(blocker) << "a file where a folder should be";
    setEnv("QUORVEL_REGISTRY", (blocker / "sub" / "registry.sqlite").string());

    auto registry = openCurrentUserRegistry();
    // The caller gets an object and not null even so; the calls below then refuse, and even the
    // root does not exist.
    ASSERT_TRUE(registry);
    EXPECT_FALSE(registry->movedAsideFile());
    EXPECT_FALSE(registry->keyExists(u""));
    EXPECT_FALSE(registry->openKey(u"Software", RegAccess::Read));
    EXPECT_FALSE(registry->openKey(u"Software", RegAccess::Write, true));
    EXPECT_FALSE(registry->deleteKey(u"Software"));
    // A transaction object is handed out too; the failure comes out at commit().
    auto transaction = registry->beginTransaction();
    ASSERT_TRUE(transaction);
    EXPECT_FALSE(transaction->commit());
    EXPECT_TRUE(fs::is_regular_file(blocker));
}

// Several processes find the same garbage file at once. Exactly one moves it aside and says so; none moves
// aside the fresh hive another has just made, so every process's write lands in the one hive left.
TEST_F(RegistryTest, ProcessesFindingTheSameDamageMoveAsideOnlyThatFile) {
    constexpr int kProcesses = 8;
    constexpr int kRounds = 10;
    const std::string garbage(4096, 'x');
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Clears the hive, its journals and the file moved aside in the round before; a leftover
        // would spoil the count of one below.
        for (const auto& entry : fs::directory_iterator(dir()))
            fs::remove(entry.path());
        std::ofstream(hiveFile(), std::ios::binary) << garbage;

        std::vector<pid_t> children;
        // The children are all started before the first is waited for, so that they can meet the
        // garbage together.
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Opened after the fork: an SQLite connection must not be carried from one process
                // into another.
                auto registry = openCurrentUserRegistry();
                auto key = registry->openKey(under(u"Race"), RegAccess::Write, true);
                const bool written = key && key->writeDWord(u"P" + std::u16string(1, char16_t(u'0' + i)), 1);
                // _exit leaves at once, without returning into the test runner, where the
                // fixture's teardown would delete the folder under the other children. The code
                // tells the parent what happened: 0 for written, 1 for written and the file moved
                // aside, 2 for a failed write.
                _exit(written ? (registry->movedAsideFile() ? 1 : 0) : 2);
            }
            children.push_back(child);
        }
        int notices = 0;
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_LT(WEXITSTATUS(status), 2);
            notices += WEXITSTATUS(status) == 1;
        }
        EXPECT_EQ(notices, 1);

        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(dir())) {
            const std::string name = entry.path().filename().string();
            // Journal names are passed over, so that the count is of hives alone.
            if (name.find(".damaged-") != std::string::npos && name.find("-wal") == std::string::npos &&
                name.find("-shm") == std::string::npos)
                aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u);
        std::ifstream kept(aside[0], std::ios::binary);
        // What was set aside must be the garbage; a fresh hive here would mean that a late process
        // had moved another's work.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), garbage);

        auto registry = openCurrentUserRegistry();
        EXPECT_FALSE(registry->movedAsideFile());
        auto key = registry->openKey(under(u"Race"), RegAccess::Read);
        ASSERT_TRUE(key);
        // One value from each child, P0 to P7, in the same hive.
        EXPECT_EQ(key->valueNames().size(), std::size_t(kProcesses));
    }
}

// How the hive's place is found, and what opening it makes of it. Whatever cannot be opened says why, so that
// nothing kept there (a list key above all) is taken for "not stored"; links lead nowhere a hive is made;
// the settings are the user's alone.
TEST_F(RegistryTest, OpeningTheHiveInEachStateItsPlaceCanBeIn) {
    const auto mode = [](const fs::path& path) {
        return int(fs::status(path).permissions() & fs::perms::all);
    };
    // A file that is not there reads as empty, which lets the comparison below cover the dangling
    // link too.
    const auto bytes = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::unique_ptr<Registry> other; // another program of the user's on the same hive
    enum class Expect { Open, Refused };
    enum class Place { NewFolder, Folder, UnderAFile };
    const auto none = [](const fs::path&) {};
    const struct {
        const char* what;
        Place place;
        std::function<void(const fs::path& hive)> prepare;
        bool asAnotherUser; // root runs the open as "nobody", whom the file's mode binds
        Expect expect;
        const char16_t* why; // part of openFailure()
    } cases[] = {
        {"a new hive in a new folder", Place::NewFolder, none, false, Expect::Open, u""},
        {"the user's own hive, left open to others", Place::Folder,
         [&other](const fs::path& hive) {
             // Kept in the outer variable so that the connection outlives this function: the last
             // connection to close would normally take -wal and -shm away, and there would be no
             // modes to loosen.
             other = openCurrentUserRegistry(); // keeps the journals there
             other->openKey(u"Software\\A", RegAccess::Write, true);
             for (const char* suffix : {"", "-wal", "-shm"})
                 fs::permissions(hive.string() + suffix, fs::perms(0644), fs::perm_options::replace);
         },
         false, Expect::Open, u""},
        {"a hive the user may not read", Place::Folder,
         [](const fs::path& hive) {
             // Made and closed first, so that a real hive stands there when its mode is taken
             // away.
             openCurrentUserRegistry()->openKey(u"Software\\A", RegAccess::Write, true);
             fs::permissions(hive, fs::perms::none, fs::perm_options::replace);
         },
         true, Expect::Refused, u"Permission denied"},
        {"a place under a file", Place::UnderAFile, none, false, Expect::Refused, u"Not a directory"},
        {"a dangling link", Place::Folder,
         [](const fs::path& hive) { fs::create_symlink(hive.parent_path() / "nowhere.sqlite", hive); }, false,
         Expect::Refused, u"not a Quorvel registry hive"},
        {"a link to another program's empty file", Place::Folder,
         [](const fs::path& hive) {
             std::ofstream(hive.parent_path() / "empty.conf");
             fs::create_symlink(hive.parent_path() / "empty.conf", hive);
         },
         false, Expect::Refused, u"not a Quorvel registry hive"},
    };
    const auto blocker = dir() / "a-file";
    std::ofstream(blocker) << "not a folder";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The address of the case less the start of the table is its index, giving case-0, case-1
        // and so on. Apart from the one below a file, the cases thus have folders of their own and
        // cannot meet each other's hives.
        const fs::path folder =
            c.place == Place::UnderAFile ? blocker : dir() / ("case-" + std::to_string(&c - cases));
        const fs::path hive = folder / "registry.sqlite";
        setEnv("QUORVEL_REGISTRY", hive.string());
        if (c.place == Place::Folder)
            fs::create_directories(folder);
        c.prepare(hive);
        const std::string before = bytes(hive);

        std::unique_ptr<Registry> registry;
        // Root is not bound by a file's mode and would open the unreadable hive. For another user
        // the mode itself does the work and no switch is needed.
        const bool drop = c.asAnotherUser && ::geteuid() == 0;
        if (drop) {
            // The effective user changes just around the open. Preparing and checking stay with
            // root, and the saved user id, still root, allows the way back.
            ASSERT_EQ(::seteuid(65534), 0);
        }
        registry = openCurrentUserRegistry();
        if (drop) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        ASSERT_TRUE(registry);
        const std::u16string failure = registry->openFailure();
        if (c.expect == Expect::Open) {
            EXPECT_EQ(failure, u"");
            // Writing while registry stays open makes sure that the journals exist for the modes
            // checked below.
            ASSERT_TRUE(registry->openKey(u"Software\\B", RegAccess::Write, true));
            if (c.place == Place::NewFolder) {
                // 077 covers group and others; none of their bits may be set.
                EXPECT_EQ(mode(folder) & 077, 0) << "a folder made for it is the user's alone";
            }
            // 0600 is asked of the second case too, whose three files were set to 0644: opening
            // must tighten them.
            for (const char* suffix : {"", "-wal", "-shm"})
                EXPECT_EQ(mode(hive.string() + suffix), 0600) << suffix;
            other.reset();
            continue;
        }
        EXPECT_NE(failure.find(c.why), std::u16string::npos) << std::string(failure.begin(), failure.end());
        EXPECT_FALSE(registry->openKey(u"Software\\B", RegAccess::Write, true));
        EXPECT_EQ(bytes(hive), before) << "nothing written";
        if (fs::is_symlink(hive)) {
            // The target is looked at because SQLite could place its journals beside the real file
            // rather than beside the link.
            const fs::path target = fs::read_symlink(hive);
            for (const char* journal : {"-wal", "-shm", "-journal"})
                EXPECT_FALSE(fs::exists(target.string() + journal)) << journal;
        }
        EXPECT_FALSE(fs::exists(folder / "nowhere.sqlite")) << "a dangling link's target is never made";
        other.reset();
    }
}

// A reader opens and reads beside another process's writer that holds its transaction open: it sees the
// last committed state at once and never waits for the write lock.
TEST_F(RegistryTest, ReaderDoesNotWaitForAnOpenWriteTransaction) {
    {
        // Stored and closed before the fork, as the state the reader should see.
        auto key = openCurrentUserRegistry()->openKey(under(u"Calm"), RegAccess::Write, true);
        ASSERT_TRUE(key->writeString(u"Path", u"/before"));
    }
    // One pipe for each direction: the child reports that its write is pending, then waits for the
    // parent's word to commit. The order of steps thus does not depend on timing.
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto registry = openCurrentUserRegistry();
        auto transaction = registry->beginTransaction();
        auto key = registry->openKey(under(u"Calm"), RegAccess::Write);
        const bool written = key && key->writeString(u"Path", u"/after");
        char signal = written ? 'w' : 'f';
        // The transaction stays open while this read blocks. Codes 3 and 4 tell a failed exchange
        // over the pipes from a failed commit.
        if (write(fromChild[1], &signal, 1) != 1 || read(toChild[0], &signal, 1) != 1)
            _exit(3);
        _exit(transaction->commit() ? 0 : 4);
    }
    char signal = 0;
    // Blocks until the child has written inside its transaction, so the reader below runs beside
    // an open writer.
    ASSERT_EQ(read(fromChild[0], &signal, 1), 1);
    ASSERT_EQ(signal, 'w');

    {
        // The child commits only after the parent's byte, sent further down. A reader that waited
        // for the write lock could therefore not get through here by patience.
        auto registry = openCurrentUserRegistry();
        auto key = registry->openKey(under(u"Calm"), RegAccess::Read);
        ASSERT_TRUE(key);
        EXPECT_TRUE(at(*key, u"Path").text == u"/before");
    }
    signal = 'c';
    ASSERT_EQ(write(toChild[1], &signal, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        close(fd);
    auto key = openCurrentUserRegistry()->openKey(under(u"Calm"), RegAccess::Read);
    EXPECT_TRUE(at(*key, u"Path").text == u"/after");
}

// Each process adds its own values and bumps one shared counter inside transactions: a lost update or a
// write refused under contention shows as a missing value or a short count.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kRounds = 150;
    // Made up front, because both workers open the key without creating it, and closed again
    // before the fork.
    ASSERT_TRUE(openCurrentUserRegistry()->openKey(under(u"Shared"), RegAccess::Write, true));

    // Runs in both processes and opens a connection in each, after the fork. The prefix keeps
    // their value names apart: child0, parent0 and so on.
    auto work = [&](const std::u16string& prefix) {
        auto registry = openCurrentUserRegistry();
        auto key = registry->openKey(under(u"Shared"), RegAccess::Write);
        if (!key)
            return false;
        for (int i = 0; i < kRounds; ++i) {
            const auto index = std::to_string(i);
            // Written outside the transaction, so that plain writes meet the other process's lock
            // as well.
            if (!key->writeDWord(prefix + std::u16string(index.begin(), index.end()), std::uint32_t(i)))
                return false;
            // The transaction begins before the read, so that read and write are one step. Reading
            // first, both processes could see 5 and both write 6, and one count would be lost.
            auto transaction = registry->beginTransaction();
            const auto counter = key->readValue(u"Counter");
            if (!key->writeDWord(u"Counter", counter ? counter->dword + 1 : 1) || !transaction->commit())
                return false;
        }
        return true;
    };

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(work(u"child") ? 0 : 1);
    // The parent works before it waits, so that the two can overlap.
    const bool parentOk = work(u"parent");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(parentOk);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto key = openCurrentUserRegistry()->openKey(under(u"Shared"), RegAccess::Read);
    ASSERT_TRUE(key);
    // 150 names from each process and Counter make 301 values.
    EXPECT_EQ(key->valueNames().size(), std::size_t(2 * kRounds + 1));
    // Each of the 300 rounds adds one; the very first finds no counter and writes 1.
    EXPECT_EQ(at(*key, u"Counter").dword, std::uint32_t(2 * kRounds));
}

#endif

} // namespace
