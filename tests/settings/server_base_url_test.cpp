#include "settings/server_base_url.h"

#include "test_support.h"
#include "util/safe_registry.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

const QString SettingsKey = QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings\\");
const QString Default = QString::fromLatin1(DefaultServerBaseUrl);

struct SourceCase {
    const char* environment; // nullptr: unset
    const char* stored;      // nullptr: no value
    const char* expected;    // nullptr: the default
};

void PrintTo(const SourceCase& c, std::ostream* out) {
    *out << "environment " << (c.environment ? c.environment : "unset") << ", stored "
         << (c.stored ? c.stored : "none");
}

class ServerBaseUrl : public ::testing::TestWithParam<SourceCase> {
protected:
    void TearDown() override { qunsetenv("QUORVEL_SERVER_URL"); }
    test::ScopedTestHome m_home;
};

TEST_P(ServerBaseUrl, ComesFromTheFirstSourceThatGivesAnAddress) {
    const SourceCase& c = GetParam();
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

} // namespace
