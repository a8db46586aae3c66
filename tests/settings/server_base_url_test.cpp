/*
 * Checks how the server's base address is chosen and how a file's address is built from it. The
 * environment variable QUORVEL_SERVER_URL is tried before the stored value ServerBaseUrl, and the
 * built-in default stands in when neither gives a usable address. The variable belongs to the
 * whole process, so the tests set or clear it before a read and remove it afterwards. The reader
 * for a single address is also held to the first item that the reader for several returns.
 */
#include "settings/server_base_url.h"

#include "test_support.h"
#include "util/safe_registry.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace std::string_literals;

namespace {

const QString SettingsKey = QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings\\");
const QString Default = QString::fromLatin1(DefaultServerBaseUrl);

struct SourceCase {
    const char* environment; // nullptr: unset
    const char* stored;      // nullptr: no value
    const char* expected;    // nullptr: the default
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SourceCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const SourceCase& c, std::ostream* out) {
    *out << "environment " << (c.environment ? c.environment : "unset") << ", stored "
         << (c.stored ? c.stored : "none");
}

class ServerBaseUrl : public ::testing::TestWithParam<SourceCase> {
protected:
    // Runs even when an ASSERT has ended the test early, so the variable cannot reach the next
    // test in the process.
    void TearDown() override { qunsetenv("QUORVEL_SERVER_URL"); }
    test::ScopedTestHome m_home;
};

TEST_P(ServerBaseUrl, ComesFromTheFirstSourceThatGivesAnAddress) {
    const SourceCase& c = GetParam();
    // Clearing matters as much as setting: the variable may be inherited from whatever started the
    // tests.
    if (c.environment)
        qputenv("QUORVEL_SERVER_URL", c.environment);
    else
        qunsetenv("QUORVEL_SERVER_URL");
    const auto registry = platform::openCurrentUserRegistry();
    if (c.stored) {
        TSafeRegistry writer(*registry, platform::RegAccess::Write);
        ASSERT_TRUE(writer.OpenKey(SettingsKey, true));
        ASSERT_TRUE(writer.WriteString(QStringLiteral("ServerBaseUrl"), QString::fromUtf8(c.stored)));
    }
    TSafeRegistry reader(*registry, platform::RegAccess::Read);
    EXPECT_EQ(ReadServerBaseUrl(reader), c.expected ? QString::fromUtf8(c.expected) : Default);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ServerBaseUrl,
    ::testing::Values(SourceCase{nullptr, nullptr, nullptr},
                      SourceCase{"http://127.0.0.1:8080/", "https://stored.example/q/",
                                 "http://127.0.0.1:8080/"},
                      SourceCase{nullptr, "https://stored.example/q/", "https://stored.example/q/"},
                      // What the user meant: the trailing "/" is added, not the address dropped.
                      SourceCase{nullptr, "https://stored.example/q", "https://stored.example/q/"},
                      SourceCase{"http://127.0.0.1:8080", nullptr, "http://127.0.0.1:8080/"},
                      SourceCase{"ftp://127.0.0.1/", "https://stored.example/", "https://stored.example/"},
                      SourceCase{"", "https://stored.example/", "https://stored.example/"},
                      SourceCase{nullptr, "file:///srv/quorvel/", nullptr},
                      SourceCase{nullptr, "updates.example/", nullptr},
                      SourceCase{nullptr, "https:///nohost/", nullptr},
                      SourceCase{nullptr, "https://stored.example/list?x=1", nullptr}));

TEST(ServerBaseUrls, SeveralOnePerLineOrItemInOrder) {
    test::ScopedTestHome home;
    const auto registry = platform::openCurrentUserRegistry();
    // Gives the bytes of a REG_MULTI_SZ: each UTF-16 unit low byte first, then one more zero unit
    // to end the list. The items bring their own terminators, so u"a\0"s becomes 61 00 00 00 00
    // 00, and an empty string becomes the lone terminator 00 00.
    const auto multi = [](const std::u16string& items) {
        std::vector<std::uint8_t> data;
        for (char16_t c : items + u'\0')
            data.insert(data.end(), {std::uint8_t(c & 0xff), std::uint8_t(c >> 8)});
        return data;
    };
    const QStringList two = {"https://a.example/q/", "http://127.0.0.1:8080/"};
    const struct {
        const char* what;
        const char* environment; // nullptr: unset
        std::uint32_t type;      // of the stored value; 0: none stored
        // Needs the s suffix on its literals: built from a plain literal, the string would stop at
        // the first embedded zero and lose the later items.
        std::u16string stored;
        QStringList expected;
    } cases[] = {
        {"lines of the environment", "https://a.example/q\nhttp://127.0.0.1:8080/\n", 0, u""s, two},
        {"CR LF and blanks around", " https://a.example/q/\r\n\r\n http://127.0.0.1:8080 ", 0, u""s, two},
        {"lines of a REG_SZ", nullptr, platform::REG_TYPE_SZ,
         u"https://a.example/q/\nhttp://127.0.0.1:8080/"s, two},
        {"items of a REG_MULTI_SZ", nullptr, platform::REG_TYPE_MULTI_SZ,
         u"https://a.example/q/\0http://127.0.0.1:8080/\0"s, two},
        {"what is no address is left out", nullptr, platform::REG_TYPE_MULTI_SZ,
         u"ftp://x/\0https://a.example/q\0not an address\0http://127.0.0.1:8080/\0"s, two},
        {"the same one twice is tried once",
         "https://a.example/q/\nhttps://a.example/q",
         0,
         u""s,
         {"https://a.example/q/"}},
        {"the environment wins whole",
         "http://127.0.0.1:9/",
         platform::REG_TYPE_MULTI_SZ,
         u"https://a.example/q/\0"s,
         {"http://127.0.0.1:9/"}},
        {"nothing usable: the default", nullptr, platform::REG_TYPE_MULTI_SZ, u"ftp://x/\0"s, {Default}},
        {"an empty REG_MULTI_SZ: the default", nullptr, platform::REG_TYPE_MULTI_SZ, u""s, {Default}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the value of the case before, which cases of type 0 would otherwise still read.
        registry->deleteKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings");
        if (c.environment)
            qputenv("QUORVEL_SERVER_URL", c.environment);
        else
            qunsetenv("QUORVEL_SERVER_URL");
        if (c.type) {
            auto key = registry->openKey(SettingsKey.toStdU16String(), platform::RegAccess::Write, true);
            ASSERT_TRUE(key);
            // writeString takes the text as it is; a REG_MULTI_SZ goes in as raw bytes, with its
            // terminators spelled out.
            ASSERT_TRUE(c.type == platform::REG_TYPE_SZ
                            ? key->writeString(u"ServerBaseUrl", c.stored)
                            : key->writeRaw(u"ServerBaseUrl", c.type, multi(c.stored)));
        }
        TSafeRegistry reader(*registry, platform::RegAccess::Read);
        EXPECT_EQ(ReadServerBaseUrls(reader), c.expected);
        // constFirst() needs a list that is not empty. That holds here because even the cases
        // without a usable address expect the default as their one item.
        EXPECT_EQ(ReadServerBaseUrl(reader), c.expected.constFirst());
    }
    qunsetenv("QUORVEL_SERVER_URL");
}

// Only the blank is replaced, one %20 for each, so two in a row give %20%20. A "%" stays as it is,
// or "%20" would turn into "%2520". An empty relative path gives the base itself.
TEST(ServerFileUrl, BlanksAreSentAsPercent20) {
    const QString base = QStringLiteral("http://127.0.0.1:8080/");
    const struct {
        QString relative;
        QString expected;
    } cases[] = {
        {"pics/orbit.jpg", "http://127.0.0.1:8080/pics/orbit.jpg"},
        {"setup/Orbit Setup.exe", "http://127.0.0.1:8080/setup/Orbit%20Setup.exe"},
        {"my pics/a  b.jpg", "http://127.0.0.1:8080/my%20pics/a%20%20b.jpg"},
        // Already encoded, or other characters: as the list has them.
        {"setup/Orbit%20Setup.exe", "http://127.0.0.1:8080/setup/Orbit%20Setup.exe"},
        {"setup/a+b&c.exe", "http://127.0.0.1:8080/setup/a+b&c.exe"},
        {"", "http://127.0.0.1:8080/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerFileUrl(base, c.relative), c.expected) << c.relative.toStdString();
}

} // namespace
