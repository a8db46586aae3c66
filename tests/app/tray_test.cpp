#include "program_process.h"
#include "test_support.h"
#include "virtual_display.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace quorvel::test {
namespace {

// Whether a window of the program sits somewhere below a window of the given class.
bool embeddedBelow(const QString& tree, const QString& hostClass) {
    const QList<TreeLine> lines = treeLines(tree);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].text.contains(hostClass))
            continue;
        for (qsizetype j = i + 1; j < lines.size() && lines[j].depth > lines[i].depth; ++j) {
            if (lines[j].text.contains(ProgramClass))
                return true;
        }
    }
    return false;
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "trayer", "xwininfo", "xprop"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (packages xvfb, trayer, x11-utils)";
        }
        m_display = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(m_display->name().isEmpty()) << "Xvfb did not start";
    }

    void prepare(ProgramProcess& program) {
        program.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.environment().insert(QStringLiteral("DISPLAY"), m_display->name());
        program.environment().insert(QStringLiteral("QUORVEL_REGISTRY"), m_home.registryFile());
        program.environment().insert(QStringLiteral("XDG_CONFIG_HOME"),
                                     m_home.path(QStringLiteral("config")));
        program.environment().insert(QStringLiteral("HOME"), m_home.path(QStringLiteral("home")));
        program.environment().remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }

    ScopedTestHome m_home;
    std::unique_ptr<VirtualDisplay> m_display;
};

// With a tray host the autostart form "/minimize" leaves only the tray icon, embedded in the host.
TEST_F(TrayTest, IconIsEmbeddedInTheTrayHost) {
    QProcess trayer;
    QProcessEnvironment trayerEnvironment = QProcessEnvironment::systemEnvironment();
    trayerEnvironment.insert(QStringLiteral("DISPLAY"), m_display->name());
    trayer.setProcessEnvironment(trayerEnvironment);
    trayer.start(QStringLiteral("trayer"), {});
    ASSERT_TRUE(trayer.waitForStarted(5000));
    ASSERT_TRUE(
        waitFor([&] { return m_display->windowTree().contains(QStringLiteral("\"trayer\")")); }, 30000))
        << "trayer made no window";
    QThread::msleep(200); // the panel claims the tray selection right after making its window

    ProgramProcess program;
    prepare(program);
    ASSERT_TRUE(program.start({QStringLiteral("/minimize")}));
    ASSERT_TRUE(
        waitFor([&] { return embeddedBelow(m_display->windowTree(), QStringLiteral("\"trayer\")")); }, 60000))
        << "no window of ours inside trayer:\n"
        << m_display->windowTree().toStdString() << program.output().toStdString();
    ASSERT_TRUE(program.waitUntilIdle());
    EXPECT_TRUE(mainWindowIds(m_display->windowTree()).isEmpty()) << m_display->windowTree().toStdString();
    EXPECT_TRUE(program.endWith(SIGTERM)) << program.output().toStdString();

    trayer.terminate();
    trayer.waitForFinished(5000);
}

// Without a tray host a hidden window could never be reached again: "/minimize" minimises it instead.
TEST_F(TrayTest, WithoutTrayHostMinimizeMapsTheWindowIconic) {
    ProgramProcess program;
    prepare(program);
    ASSERT_TRUE(program.start({QStringLiteral("/minimize")}));
    ASSERT_TRUE(waitFor([&] { return !mainWindowIds(m_display->windowTree()).isEmpty(); }, 60000))
        << "the window never appeared:\n"
        << m_display->windowTree().toStdString() << program.output().toStdString();
    ASSERT_TRUE(program.waitUntilIdle());

    const QString window = mainWindowIds(m_display->windowTree()).constFirst();
    EXPECT_TRUE(m_display->run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
                    .contains(QStringLiteral("Map State: IsViewable")))
        << "the window is not mapped";
    // A window manager would record the iconic state in WM_STATE; Xvfb alone keeps only what the program
    // asked for.
    const QString properties = m_display->run(QStringLiteral("xprop"),
                                              {QStringLiteral("-id"), window, QStringLiteral("WM_STATE"),
                                               QStringLiteral("WM_HINTS"), QStringLiteral("_NET_WM_STATE")});
    EXPECT_TRUE(properties.contains(QStringLiteral("Initial state is Iconic State")))
        << properties.toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_STATE_HIDDEN"))) << properties.toStdString();
    if (properties.contains(QStringLiteral("WM_STATE("))) {
        EXPECT_TRUE(properties.contains(QStringLiteral("Iconic"))) << properties.toStdString();
    }
    EXPECT_TRUE(program.endWith(SIGTERM)) << program.output().toStdString();
}

} // namespace
} // namespace quorvel::test
