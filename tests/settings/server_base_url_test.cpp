#include "settings/server_base_url.h"

#include "platform/registry.h"
#include "test_support.h"
#include "util/safe_registry.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quorvel;

TEST(ServerBaseUrl, EnvironmentThenRegistryThenDefault) {
    const QString fromEnvironment = QStringLiteral("http://127.0.0.1:8080/env/");
    const QString fromRegistry = QStringLiteral("https://mirror.example/quorvel/");
    const QString fallback = QString::fromLatin1(DefaultServerBaseUrl);
    const struct {
        std::optional<QString> environment; // unset when empty
        std::optional<QString> stored;      // no value when empty
        QString expected;
    } cases[] = {
        {fromEnvironment, fromRegistry, fromEnvironment},
        {std::nullopt, fromRegistry, fromRegistry},
        {std::nullopt, std::nullopt, fallback},
        {QString(), fromRegistry, fromRegistry},
        // Without http(s), or without the trailing "/", a value is passed over.
        {QStringLiteral("ftp://127.0.0.1/env/"), fromRegistry, fromRegistry},
        {QStringLiteral("http://127.0.0.1/env"), fromRegistry, fromRegistry},
        {QStringLiteral("127.0.0.1/env/"), std::nullopt, fallback},
        {std::nullopt, QStringLiteral("file:///srv/quorvel/"), fallback},
        {std::nullopt, QStringLiteral("https://mirror.example/quorvel"), fallback},
        {QStringLiteral("http:///"), QStringLiteral("HTTPS://mirror.example/"),
         QStringLiteral("HTTPS://mirror.example/")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.value_or("(unset)").toStdString() + " / " +
                     c.stored.value_or("(none)").toStdString());
        test::ScopedTestHome home;
        auto registry = platform::openCurrentUserRegistry();
        if (c.stored) {
            auto key = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\",
                                         platform::RegAccess::Write, true);
            ASSERT_TRUE(key && key->writeString(u"ServerBaseUrl", c.stored->toStdU16String()));
        }
        if (c.environment)
            qputenv("QUORVEL_SERVER_URL", c.environment->toUtf8());
        else
            qunsetenv("QUORVEL_SERVER_URL");
        TSafeRegistry reg(*registry, platform::RegAccess::Read);
        const QString url = ReadServerBaseUrl(reg);
        qunsetenv("QUORVEL_SERVER_URL");
        EXPECT_EQ(url, c.expected);
    }
}

TEST(ServerBaseUrl, FileAddressesSendBlanksAsPercent20) {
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
