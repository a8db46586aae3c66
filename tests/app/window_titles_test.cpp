/*
 * Starts a probe program on a private X display and compares the window titles it reports with a
 * fixed table. The probe prints one line per window, a key and a title parted by a tab, and the
 * test reads them only after the probe has ended. Missing tools skip the test, while a server that
 * does not start fails it.
 */
#include "test_support.h"
#include "virtual_display.h"

#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

namespace quorvel::test {
namespace {

// Each window's title as the X server holds it, the program set up as it sets itself up: Qt adds the
// application's display name to a title unless told otherwise ("Confirm — Quorvel Updater").
TEST(WindowTitles, StandAsTheyAreOnTheDisplay) {
    if (const QString tool = missingDisplayTool(); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed (packages xvfb, x11-utils)";
    ScopedTestHome home;
    VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Set on the probe's environment alone, so the test process keeps its own display.
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("QUORVEL_SERVER_URL"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(QUORVEL_TITLES_PROBE), {});
    ASSERT_TRUE(probe.waitForFinished(60000)) << "the probe did not end";
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());

    QMap<QString, QString> titles;
    // Everything after the first tab is the title, so a tab inside a title survives.
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts))
        titles.insert(line.section(u'\t', 0, 0), line.section(u'\t', 1));
    const QMap<QString, QString> expected = {
        {"information", "Quorvel Updater"},
        {"confirm", "Confirm"},
        {"save", "Saving downloaded file to disk..."},
        {"options", "Options ..."},
        {"exiting", "Confirm exiting method ..."},
        {"main", "Quorvel Updater"},
    };
    // Goes by the expected keys: a window the probe did not report reads as "<not shown>", and
    // additional ones are ignored.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(titles.value(it.key(), "<not shown>"), it.value())
            << it.key().toStdString() << "\n"
            << output.toStdString() << QString::fromLocal8Bit(probe.readAllStandardError()).toStdString();
}

} // namespace
} // namespace quorvel::test
