#include "program_process.h"
#include "test_support.h"
#include "virtual_display.h"

#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace quorvel::test {
namespace {

// Two starts of the real program against one hive, on an X display with a tray: the first waits hidden in
// the tray; a second start brings its window up and ends, a "/minimize" start ends leaving all as it was, and
// only the first program's end saves the settings.
TEST(SingleProgram, ASecondStartShowsTheFirstOnesWindowAndEnds) {
    if (const QString tool = missingDisplayTool(); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed (packages xvfb, x11-utils)";
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        GTEST_SKIP() << "trayer is not installed";
    ScopedTestHome home;
    VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    const QString runtime = home.path(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess trayer;
    QProcessEnvironment trayerEnvironment = QProcessEnvironment::systemEnvironment();
    trayerEnvironment.insert(QStringLiteral("DISPLAY"), display.name());
    trayer.setProcessEnvironment(trayerEnvironment);
    trayer.start(QStringLiteral("trayer"), {});
    ASSERT_TRUE(trayer.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return display.windowTree().contains(QStringLiteral("\"trayer\")")); }, 30000));
    QThread::msleep(200); // the panel claims the tray selection right after making its window

    const auto prepare = [&](ProgramProcess& program) {
        program.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.environment().insert(QStringLiteral("DISPLAY"), display.name());
        program.environment().insert(QStringLiteral("QUORVEL_REGISTRY"), home.registryFile());
        program.environment().insert(QStringLiteral("XDG_CONFIG_HOME"), home.path(QStringLiteral("config")));
        program.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        program.environment().insert(QStringLiteral("HOME"), home.path(QStringLiteral("home")));
        program.environment().remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    };
    const auto settingsSaved = [] {
        return bool(platform::openCurrentUserRegistry()->openKey(
            u"Software\\Quorvel\\QuorvelUpdater\\Settings\\", platform::RegAccess::Read));
    };

    ProgramProcess first;
    prepare(first);
    ASSERT_TRUE(first.start({QStringLiteral("/minimize")}));
    ASSERT_TRUE(first.waitUntilIdle()) << first.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return display.windowTree().contains(ProgramClass); }, 30000))
        << "the tray icon never came:\n"
        << display.windowTree().toStdString();
    EXPECT_TRUE(mainWindowIds(display.windowTree()).isEmpty()) << "hidden in the tray";

    ProgramProcess quiet;
    prepare(quiet);
    ASSERT_TRUE(quiet.start({QStringLiteral("/MINIMIZE")}));
    EXPECT_TRUE(quiet.waitForExit(10000)) << quiet.output().toStdString();
    QThread::msleep(300);
    EXPECT_TRUE(mainWindowIds(display.windowTree()).isEmpty()) << "a second \"/minimize\" shows nothing";

    ProgramProcess second;
    prepare(second);
    ASSERT_TRUE(second.start());
    EXPECT_TRUE(second.waitForExit(10000)) << second.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return !mainWindowIds(display.windowTree()).isEmpty(); }, 20000))
        << "the first program's window did not come up:\n"
        << display.windowTree().toStdString() << first.output().toStdString();
    const QStringList windows = mainWindowIds(display.windowTree());
    EXPECT_EQ(windows.size(), 1) << display.windowTree().toStdString();
    EXPECT_TRUE(display.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windows.value(0)})
                    .contains(QStringLiteral("Map State: IsViewable")));
    EXPECT_TRUE(first.running()) << "one program left";
    EXPECT_FALSE(settingsSaved()) << "the second start saved settings";

    ASSERT_TRUE(first.endWith(SIGTERM)) << first.output().toStdString();
    EXPECT_TRUE(settingsSaved()) << "the first program's end saves";
    // Only the program's own socket is looked for: a session bus started for the program may leave its
    // folders there too.
    EXPECT_TRUE(QDir(runtime)
                    .entryList({QStringLiteral("quorvel-updater-*")},
                               QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty())
        << "its socket goes with it";

    // The lock went with the first: the next start is the program again.
    ProgramProcess next;
    prepare(next);
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(next.waitUntilIdle()) << next.output().toStdString();
    EXPECT_TRUE(next.endWith(SIGTERM)) << next.output().toStdString();

    trayer.terminate();
    trayer.waitForFinished(5000);
}

} // namespace
} // namespace quorvel::test
