/*
 * Checks how the real program shows itself in the tray on a virtual X display, in three settings:
 * a classic tray panel, a StatusNotifierItem desktop on a private D-Bus session, and no tray at
 * all. TrayTest supplies the display and a fresh home, and prepare() directs a child program to
 * both. The tests start the program with "/minimize" and then poll what others can see of it, the
 * X window tree and the replies on the bus. Helpers have to be running before the program starts,
 * as it looks for a tray host when it comes up. A SIGTERM ends each run and must give a normal
 * exit.
 */
#include "platform/registry.h"
#include "program_process.h"
#include "test_http_server.h"
#include "test_support.h"
#include "virtual_display.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel::test {
namespace {

// Whether a window of the program sits somewhere below a window of the given class.
bool embeddedBelow(const QString& tree, const QString& hostClass) {
    // The tree is a flat list with a depth for each line, so the windows below line i are the
    // lines after it for as long as their depth is greater. With depths 1 (host), 2, 3, 1 the
    // inner loop looks at the 2 and the 3 and stops at the second 1, which is a sibling.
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
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the bodies can use
    // m_display without checking it for null.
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
        // Without a session bus address the program cannot reach the tester's own desktop and puts
        // its icon into the X tray. A test that wants a bus must insert its address after calling
        // prepare(), or it is removed again here.
        program.environment().remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }

    // Declared before the display, so the home is destroyed last.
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
    // A started process is not yet a tray host. Its window in the tree is the first outward sign
    // that the panel is up.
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
    // The icon can be in the panel while the program is still starting. Being idle also means that
    // its signal handlers are in place, which the SIGTERM below depends on.
    ASSERT_TRUE(program.waitUntilIdle());
    EXPECT_TRUE(mainWindowIds(m_display->windowTree()).isEmpty()) << m_display->windowTree().toStdString();
    // The program ends before its tray host does, so its shutdown does not run against a vanished
    // panel.
    EXPECT_TRUE(program.endWith(SIGTERM)) << program.output().toStdString();

    trayer.terminate();
    trayer.waitForFinished(5000);
}

// A desktop of today shows tray icons through StatusNotifierItem on its session bus: a watcher, a host
// (here a standalone tray panel) and a notification server. The icon registers with its tool tip, the
// automatic check's notice arrives as a notification, the menu is served over the bus, and its first item
// brings the window back.
class StatusNotifierSession {
public:
    // The bus's socket lies in folder, which the test made.
    StatusNotifierSession(const QString& display, const QString& folder) {
        // --nofork keeps the daemon as the direct child, so it can be stopped through m_bus.
        // --print-address=1 writes the address to standard output, where the constructor reads it
        // as the first line.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1"),
                                                    QStringLiteral("--address=unix:dir=") + escaped(folder)});
        // If the bus does not come up, m_address stays empty and no other process is started. The
        // test checks address() for that.
        if (!m_bus.waitForStarted(5000) || !m_bus.waitForReadyRead(10000))
            return;
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_environment.insert(QStringLiteral("DISPLAY"), display);
        for (const char* program :
             {"status-notifier-watcher", "gtk-sni-tray-standalone", "dunst", "dunstctl"}) {
            // QProcess can be neither copied nor moved, so the vector holds pointers and can grow
            // while the earlier processes run.
            auto& process = m_parts.emplace_back(std::make_unique<QProcess>());
            process->setProcessEnvironment(m_environment);
            process->start(QString::fromLatin1(program), {});
            process->waitForStarted(5000);
            if (m_parts.size() == 1) // the host registers with the watcher: the watcher comes first
                waitFor(
                    [&] {
                        // Any answer will do here, even "(<false>,)": it shows that the watcher is
                        // on the bus, while the host itself is started later. The outcome of the
                        // wait is not used; if the watcher never answers, the test's own wait for
                        // hostRegistered() fails.
                        return !call({"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                      "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                                      "IsStatusNotifierHostRegistered"})
                                    .isEmpty();
                    },
                    10000);
        }
    }
    ~StatusNotifierSession() {
        // The bus goes last because the others are its clients.
        for (auto& part : m_parts) {
            part->terminate();
            part->waitForFinished(5000);
        }
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }

    QString address() const { return m_address; }
    QString busOutput() { return QString::fromUtf8(m_bus.readAllStandardError()); }
    // gdbus prints the property as "(<true>,)" or "(<false>,)". A failed call gives an empty
    // string and so counts as not registered.
    bool hostRegistered() const {
        return call({"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                     "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                     "IsStatusNotifierHostRegistered"})
            .contains(QStringLiteral("true"));
    }
    // A program on the session bus; what it printed when it succeeded.
    QString run(const QString& program, const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(program, arguments);
        process.waitForFinished(10000);
        // A program that exits with an error gives an empty string, the same as one that printed
        // nothing. Callers that poll just try again.
        return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()) : QString();
    }
    // gdbus call on the session bus: destination, object path, method, then the arguments.
    QString call(const QStringList& parts) const {
        QProcess gdbus;
        gdbus.setProcessEnvironment(m_environment);
        // The "--" ends gdbus's own options. Without it an argument such as the "-1" passed to
        // GetLayout would be read as an option.
        QStringList arguments{QStringLiteral("call"),
                              QStringLiteral("--session"),
                              QStringLiteral("--dest"),
                              parts.value(0),
                              QStringLiteral("--object-path"),
                              parts.value(1),
                              QStringLiteral("--method"),
                              parts.value(2),
                              QStringLiteral("--")};
        arguments += parts.mid(3);
        gdbus.start(QStringLiteral("gdbus"), arguments);
        gdbus.waitForFinished(10000);
        return gdbus.exitCode() == 0 ? QString::fromUtf8(gdbus.readAllStandardOutput()) : QString();
    }

private:
    // A D-Bus address takes a few characters as they are and the rest %-escaped (the test's folder has a
    // blank).
    static QString escaped(const QString& path) {
        QString out;
        // Works on the UTF-8 bytes, so a character outside ASCII becomes several escapes: "a b"
        // gives "a%20b" and "é" gives "%c3%a9". The casts matter because such bytes can be
        // negative as char, which std::isalnum does not accept, and they would turn into wrong hex
        // numbers.
        for (const char c : path.toUtf8()) {
            if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_/.\\*", c))
                out += QLatin1Char(c);
            else
                out += u'%' + QString::number(static_cast<unsigned char>(c), 16).rightJustified(2, u'0');
        }
        return out;
    }

    QProcess m_bus;
    // Empty until the bus has printed its address, which makes it the sign that the session
    // exists.
    QString m_address;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_parts;
};

TEST_F(TrayTest, OnAStatusNotifierDesktopTheIconItsNoticeAndItsMenuWork) {
    for (const char* tool : {"dbus-daemon", "gdbus", "status-notifier-watcher", "gtk-sni-tray-standalone",
                             "dunst", "dunstctl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (packages dbus-daemon, libglib2.0-bin, "
                         << "haskell-status-notifier-item-utils, haskell-gtk-sni-tray-utils, dunst)";
    }
    // With unix:dir= the daemon creates its socket inside a folder that must already exist.
    QDir().mkpath(m_home.path(QStringLiteral("bus")));
    // Declared before the program, so on any early return the program is stopped while its bus is
    // still there.
    StatusNotifierSession session(m_display->name(), m_home.path(QStringLiteral("bus")));
    ASSERT_FALSE(session.address().isEmpty()) << "no session bus: " << session.busOutput().toStdString();
    ASSERT_TRUE(waitFor([&] { return session.hostRegistered(); }, 20000)) << "no tray host on the bus";

    // Quorvel Hub 1.0 is installed; the demo's list offers 1.2, and the automatic check, never made, is due.
    TestHttpServer server(QStringLiteral(QUORVEL_DEMO_DIR));
    ASSERT_TRUE(server.isRunning());
    {
        // The block closes the hive and its keys before the program starts and opens the same
        // hive.
        const auto registry = platform::openCurrentUserRegistry();
        auto hub = registry->openKey(u"Software\\Quorvel\\QuorvelHub", platform::RegAccess::Write, true);
        ASSERT_TRUE(hub && hub->writeString(
                               u"Path", (QStringLiteral(QUORVEL_DEMO_DIR) + "/pe/hub.exe").toStdU16String()));
        auto settings = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings",
                                          platform::RegAccess::Write, true);
        ASSERT_TRUE(settings && settings->writeDWord(u"AutoCheck", 1));
    }

    ProgramProcess program;
    prepare(program);
    // This has to follow prepare(), which removes the variable.
    program.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
    program.environment().insert(QStringLiteral("QUORVEL_SERVER_URL"), server.url());
    ASSERT_TRUE(program.start({QStringLiteral("/minimize")}));
    ASSERT_TRUE(program.waitUntilIdle()) << program.output().toStdString();
    QString service;
    ASSERT_TRUE(waitFor(
        [&] {
            // The reply looks like "(<[':1.5/StatusNotifierItem']>,)". The pattern takes the first
            // quoted entry and section() cuts it at the slash, leaving ":1.5", the bus name used
            // as destination in the calls below. With nothing registered there is no match,
            // service stays empty and the wait goes on.
            const QRegularExpressionMatch item =
                QRegularExpression(QStringLiteral("'([^']+)'"))
                    .match(session.call({"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                         "org.freedesktop.DBus.Properties.Get",
                                         "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"}));
            service = item.captured(1).section(u'/', 0, 0);
            return !service.isEmpty();
        },
        30000))
        << "the icon never registered:\n"
        << program.output().toStdString();
    EXPECT_TRUE(mainWindowIds(m_display->windowTree()).isEmpty()) << "hidden in the tray";

    QString notices;
    EXPECT_TRUE(waitFor(
        [&] {
            // dunst moves a notification into its history once it leaves the screen, so the wait
            // has to cover the time the popup is on show.
            notices = session.run(QStringLiteral("dunstctl"), {QStringLiteral("history")});
            return notices.contains(QStringLiteral("Updates available: Quorvel Hub"));
        },
        60000))
        << "no notice reached the notification server:\n"
        << notices.toStdString() << program.output().toStdString();
    QString toolTip;
    EXPECT_TRUE(waitFor(
        [&] {
            toolTip = session.call({service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                    "org.kde.StatusNotifierItem", "ToolTip"});
            // gdbus prints a line break inside a string as a backslash and an n, so the search
            // text holds those two characters and not a real line break.
            return toolTip.contains(QStringLiteral("Quorvel Updater\\n1 update available"));
        },
        20000))
        << toolTip.toStdString();

    // The Menu property is an object path, printed as "(<objectpath '/MenuBar'>,)"; the capture
    // keeps what is between the quotes. The path is asked for because the program chooses it.
    const QString menuPath =
        QRegularExpression(QStringLiteral("objectpath '([^']+)'"))
            .match(session.call({service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                 "org.kde.StatusNotifierItem", "Menu"}))
            .captured(1);
    ASSERT_FALSE(menuPath.isEmpty());
    // The arguments ask for the layout from the root item, 0, to unlimited depth, -1. The empty
    // list of property names means all properties, and "@as" gives its type, which an empty list
    // does not show.
    const QString layout =
        session.call({service, menuPath, "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []"});
    // Matches an item's number and its label, as in "(3, {'label': <'_Quit program'>". Because
    // [^}]* cannot pass a closing brace, a number is never paired with the label of a later item,
    // and entries without a label, such as separators, are left out.
    const QRegularExpression itemPattern(QStringLiteral("\\((\\d+), \\{[^}]*'label': <'([^']*)'>"));
    QStringList labels;
    QString openId;
    for (auto it = itemPattern.globalMatch(layout); it.hasNext();) {
        const QRegularExpressionMatch item = it.next();
        labels << item.captured(2);
        // The underscore marks the shortcut letter in a dbusmenu label, so it is part of the text
        // compared. The item's number is picked up here because the click below has to name it.
        if (item.captured(2) == QStringLiteral("O_pen main window"))
            openId = item.captured(1);
    }
    EXPECT_EQ(labels, (QStringList{"O_pen main window", "_Close popup", "_Quit program"}))
        << layout.toStdString();
    ASSERT_FALSE(openId.isEmpty());

    // Sends what a panel sends on a click: item, event name, event data and a timestamp. The reply
    // is ignored; the window coming up is the proof.
    session.call({service, menuPath, "com.canonical.dbusmenu.Event", openId, "clicked", "<0>", "0"});
    ASSERT_TRUE(waitFor([&] { return !mainWindowIds(m_display->windowTree()).isEmpty(); }, 20000))
        << "the menu did not bring the window back";
    // A window can be in the tree without being mapped. IsViewable means that it and all its
    // ancestors are mapped.
    EXPECT_TRUE(m_display
                    ->run(QStringLiteral("xwininfo"),
                          {QStringLiteral("-id"), mainWindowIds(m_display->windowTree()).constFirst()})
                    .contains(QStringLiteral("Map State: IsViewable")));
    EXPECT_TRUE(program.endWith(SIGTERM)) << program.output().toStdString();
}

// Without a tray host a hidden window could never be reached again: "/minimize" minimises it instead.
TEST_F(TrayTest, WithoutTrayHostMinimizeMapsTheWindowIconic) {
    ProgramProcess program;
    prepare(program);
    ASSERT_TRUE(program.start({QStringLiteral("/minimize")}));
    // No panel was started on this display, so the window itself has to turn up, where the tray
    // test expects none.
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
    // xprop prints this line from WM_HINTS, where a program states how its window should first be
    // shown. It is there without a window manager, as the program sets it itself.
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
