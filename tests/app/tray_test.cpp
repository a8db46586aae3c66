#include "program_process.h"
#include "test_support.h"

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

// The class part of the program's X window class, on its main window and its tray icon alike.
const QString ProgramClass = QStringLiteral("\"Quorvel Updater\")");

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    do {
        if (condition())
            return true;
        QThread::msleep(50);
    } while (clock.elapsed() < timeoutMs);
    return condition();
}

// A private Xvfb server on a display number of its own choosing.
class VirtualDisplay {
public:
    VirtualDisplay() {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        QByteArray number;
        while (!number.endsWith('\n') && m_server.waitForReadyRead(10000))
            number += m_server.readAllStandardOutput();
        if (!number.trimmed().isEmpty())
            m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~VirtualDisplay() {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    QString name() const { return m_name; }

    // A command of x11-utils against this display, with what it printed.
    QString run(const QString& tool, const QStringList& arguments) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        process.setProcessEnvironment(environment);
        process.start(tool, arguments);
        process.waitForFinished(10000);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    QString windowTree() const {
        return run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    }

private:
    QProcess m_server;
    QString m_name;
};

struct TreeLine {
    int depth;
    QString text;
};

QList<TreeLine> treeLines(const QString& tree) {
    QList<TreeLine> lines;
    static const QRegularExpression window(QStringLiteral("^( *)0x[0-9a-f]+ "));
    for (const QString& line : tree.split(u'\n')) {
        const QRegularExpressionMatch match = window.match(line);
        if (match.hasMatch())
            lines.append({int(match.capturedLength(1)), line.trimmed()});
    }
    return lines;
}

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

// The program's top-level windows (children of the root) larger than a tray icon: the main window.
QStringList mainWindowIds(const QString& tree) {
    QStringList ids;
    const QList<TreeLine> lines = treeLines(tree);
    const int topDepth = lines.isEmpty() ? 0 : lines.first().depth;
    static const QRegularExpression size(QStringLiteral("\\)\\s+(\\d+)x(\\d+)\\+"));
    for (const TreeLine& line : lines) {
        const QRegularExpressionMatch match = size.match(line.text);
        if (line.depth == topDepth && line.text.contains(ProgramClass) && match.hasMatch() &&
            match.captured(1).toInt() > 100)
            ids.append(line.text.section(u' ', 0, 0));
    }
    return ids;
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
