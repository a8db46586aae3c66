// Windows programs where they do not run by themselves: found in the Wine prefix after the window is up, and
// started through Wine only, never natively.
#include "ui_test_support.h"

#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "model/wine_installations.h"
#include "platform/registry.h"
#include "platform/wine_starter.h"
#include "ui/program_starter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// PATH without "wine" for as long as it lives.
class NoWineOnPath {
public:
    NoWineOnPath()
        : m_path(qgetenv("PATH")) {
        qputenv("PATH", m_empty.path().toUtf8());
    }
    ~NoWineOnPath() { qputenv("PATH", m_path); }

private:
    QByteArray m_path;
    QTemporaryDir m_empty;
};

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

class WineStartTest : public ::testing::Test {
protected:
    ScopedTestHome home;
    WindowFixture fixture;
    QString prefix = home.path(QStringLiteral("prefix"));

    // A prefix that only Wine's files make: user.reg naming Quorvel Glance on drive C.
    void SetUp() override {
        if (!platform::createWineStarter())
            GTEST_SKIP() << "Windows programs run by themselves here";
        writeFile(prefix + QStringLiteral("/drive_c/Tools/glance.exe"), "MZ not really a program");
        QDir().mkpath(prefix + QStringLiteral("/dosdevices"));
        ASSERT_TRUE(QFile::link(QStringLiteral("../drive_c"), prefix + QStringLiteral("/dosdevices/c:")));
        writeFile(
            prefix + QStringLiteral("/user.reg"),
            "WINE REGISTRY Version 2\n#arch=win64\n\n[Software\\\\Quorvel\\\\QuorvelGlance] 1700000000\n"
            "\"Path\"=\"C:\\\\Tools\\\\glance.exe\"\n");
        auto registry = platform::openCurrentUserRegistry();
        auto settings = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings",
                                          platform::RegAccess::Write, true);
        ASSERT_TRUE(settings && settings->writeString(u"WinePrefix", prefix.toStdU16String()));
        fixture.withWine = true;
    }
};

TEST_F(WineStartTest, ThePrefixIsReadAfterTheWindowIsMadeAndItsModulesNeedWine) {
    auto window = fixture.create();
    ModuleRecord* glance = window->applist().IndexOf(QStringLiteral("Quorvel Glance"));
    ASSERT_TRUE(glance);
    // Made without reading the prefix's registry on this thread: it is still being read.
    ASSERT_TRUE(window->wineInstallations());
    EXPECT_TRUE(window->wineInstallations()->loading());
    EXPECT_EQ(glance->appstate(), as_notinstalled);
    ASSERT_TRUE(waitUntil([&] { return !glance->wineprefix().isEmpty(); }));
    EXPECT_EQ(glance->wineprefix(), prefix);
    EXPECT_EQ(glance->appstate(), as_uptodate);

    NoWineOnPath noWine;
    window->AppButtonClick(glance);
    EXPECT_TRUE(fixture.shell->started.isEmpty()) << "never started natively";
    ASSERT_EQ(fixture.prompts->messages.size(), 1);
    EXPECT_TRUE(fixture.prompts->messages.front().contains(QStringLiteral("Wine is needed")))
        << fixture.prompts->messages.front().toStdString();
}

// A saved installer: "MZ" goes to Wine or nowhere; anything else to the desktop, whatever its name.
TEST_F(WineStartTest, ASavedInstallerStartsAsWhatItIs) {
    const QString windows = home.path(QStringLiteral("dl/setup.exe"));
    const QString script = home.path(QStringLiteral("dl/setup.sh.exe"));
    writeFile(windows, "MZ\x90\x00");
    writeFile(script, "#!/bin/sh\ntouch ran\n");
    auto log = std::make_shared<RecordingShell::Log>();
    RecordingShell shell(log);
    auto wine = platform::createWineStarter();
    WineInstallations installations(prefix);
    NoWineOnPath noWine;
    ProgramStarter starter(shell, wine.get(), &installations);
    EXPECT_TRUE(starter.openInstaller(windows).contains(QStringLiteral("Wine is needed")));
    EXPECT_TRUE(starter.openInstaller(script).isEmpty());
    EXPECT_EQ(log->opened, QStringList{script});
    EXPECT_TRUE(log->started.isEmpty());
    // Where Windows programs run by themselves, the desktop opens both.
    ProgramStarter windowsStarter(shell, nullptr, nullptr);
    EXPECT_TRUE(windowsStarter.openInstaller(windows).isEmpty());
    EXPECT_EQ(log->opened, (QStringList{script, windows}));
}

} // namespace
