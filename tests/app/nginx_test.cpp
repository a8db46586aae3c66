/*
 * Starts a real nginx on a loopback port and runs the main window's update check against it.
 * NginxServer writes a configuration, launches the child and is ready once a connection succeeds;
 * its base URL reaches the window through an environment variable set only while the window is
 * made. The test then presses the update button, waits in the event loop and checks list,
 * pictures, status messages and prompts. The server has to be up before the window is created and
 * has to outlive the downloads.
 */
#include "ui_test_support.h"

#include "download/download_schedule.h"
#include "download/http_url_grabber.h"
#include "model/appbuttonlist.h"
#include "model/module_record.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::test {
namespace {

const QString DemoDir = QStringLiteral(QUORVEL_DEMO_DIR);

// A loopback socket connection, or -1.
int connectLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Binding to port 0 makes the kernel pick an unused port, and getsockname reads back which one.
// The socket is closed before returning, since nginx has to bind the same port itself. A failed
// bind or getsockname gives 0.
quint16 freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A path as one nginx configuration word (the temp folder's name holds a space).
QString quoted(const QString& path) {
    return u'"' + path + u'"';
}

// nginx serving one folder on 127.0.0.1, in the foreground, with every file it writes in a temp folder.
class NginxServer {
public:
    explicit NginxServer(const QString& root) {
        m_executable = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        // /usr/sbin is often not on an ordinary user's PATH, so it is searched second. If both
        // searches fail, m_executable stays empty and installed() is false, which the test turns
        // into a skip.
        if (m_executable.isEmpty())
            m_executable =
                QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
        if (m_executable.isEmpty() || !m_dir.isValid())
            return;
        m_port = freeLoopbackPort();
        // Run as root, nginx would hand its workers to "nobody"; they stay with the user running the test.
        const passwd* user = ::getpwuid(::geteuid());
        const QString userLine = ::geteuid() == 0 && user
                                     ? QStringLiteral("user %1;\n").arg(QString::fromLocal8Bit(user->pw_name))
                                     : QString();
        QString temp;
        // nginx creates these folders when it starts, even though this server only hands out
        // files. Its built-in locations may not be writable for the user running the test.
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            temp += QStringLiteral("    %1_temp_path %2;\n")
                        .arg(QLatin1String(kind), quoted(m_dir.filePath(QLatin1String(kind))));
        // With "daemon off" nginx stays the direct child, so the state and signals of m_process
        // belong to it. The four-argument arg() fills %1 to %4 in one pass; the port and the root
        // then take the lowest numbers left, %5 and %6.
        const QString config =
            QStringLiteral("daemon off;\n%1worker_processes 1;\npid %2;\nerror_log %3;\n"
                           "events {}\nhttp {\n%4    types { text/plain txt; image/jpeg jpg; "
                           "application/octet-stream exe; }\n    server {\n        listen "
                           "127.0.0.1:%5;\n        root %6;\n        access_log off;\n    }\n}\n")
                .arg(userLine, quoted(m_dir.filePath(QStringLiteral("nginx.pid"))), quoted(errorLog()), temp)
                .arg(m_port)
                .arg(root);
        QFile file(m_dir.filePath(QStringLiteral("nginx.conf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
            return;
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // nginx opens an error log before it has read its configuration, so -e names the file here
        // as well.
        m_process.start(m_executable, {QStringLiteral("-e"), errorLog(), QStringLiteral("-p"),
                                       m_dir.path() + u'/', QStringLiteral("-c"), file.fileName()});
        QElapsedTimer clock;
        clock.start();
        // Ends on the first accepted connection, when nginx exits early, for example over a
        // configuration error, or after 10 seconds. In the last two cases m_ready stays false.
        while (m_process.state() != QProcess::NotRunning && clock.elapsed() < 10000) {
            if (const int fd = connectLoopback(m_port); fd >= 0) {
                ::close(fd);
                m_ready = true;
                return;
            }
            // Serves as the pause between attempts and also lets QProcess notice an exit, since no
            // event loop runs here to update state().
            m_process.waitForFinished(50);
        }
    }
    // SIGTERM comes first so that the nginx master can stop its worker too; SIGKILL would end the
    // master alone. The waits come before the members are destroyed, m_dir with nginx's files
    // among them.
    ~NginxServer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool installed() const { return !m_executable.isEmpty(); }
    bool ready() const { return m_ready; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }
    QString log() { return QString::fromLocal8Bit(m_process.readAll() + readFile(errorLog())); }

private:
    QString errorLog() const { return m_dir.filePath(QStringLiteral("error.log")); }

    QTemporaryDir m_dir;
    QString m_executable;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_ready = false;
};

// Runs a waiting event loop until the condition holds. The window's queue moves on only when the loop is
// about to wait, which QTest::qWait and the QTRY macros never let it do (and their failures would not
// reach GoogleTest either).
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        settle(20);
    }
    return true;
}

// The whole update check of the real window against a production web server serving the demo folder.
TEST(NginxEndToEnd, UpdateCheckImportsTheDemoListAndFetchesTheNewPictures) {
    ScopedTestHome home;
    NginxServer server(DemoDir);
    if (!server.installed())
        GTEST_SKIP() << "nginx is not installed (package nginx-light)";
    ASSERT_TRUE(server.ready()) << server.log().toStdString();

    WindowFixture fixture;
    // The address must be in place while create() runs, and the assertion below confirms that the
    // window took it. Unsetting it right after keeps it from later tests in this process.
    qputenv("QUORVEL_SERVER_URL", server.baseUrl().toUtf8());
    std::unique_ptr<TForm1> window = fixture.create();
    qunsetenv("QUORVEL_SERVER_URL");
    ASSERT_EQ(window->serverBaseUrl(), server.baseUrl());
    QStringList status;
    QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                     [&status](const QString& text) { status.append(text); });
    settle();
    ASSERT_EQ(window->applist().Count(), 12);

    window->UpdateButtonClick();
    // All three must hold at the same moment: the final message is showing, nothing is queued and
    // the grabber has stopped.
    const auto done = [&] {
        return window->statusBar()->currentMessage() == QStringLiteral("download complete") &&
               window->schedule().Count() == 0 && window->grabber().Status() == gsStopped;
    };
    ASSERT_TRUE(waitUntil([&] { return done() && window->applist().Count() == 14; }, 30000))
        << status.join(u'\n').toStdString() << fixture.prompts->messages.join(u'\n').toStdString();
    EXPECT_TRUE(fixture.prompts->messages.contains(QStringLiteral("Configuration successfully imported.")))
        << fixture.prompts->messages.join(u'\n').toStdString();

    ModuleRecord* orbit = window->applist().IndexOf(QStringLiteral("Orbit Converter"));
    ModuleRecord* lumen = window->applist().IndexOf(QStringLiteral("Lumen Notes"));
    ASSERT_TRUE(orbit && lumen);
    EXPECT_TRUE(orbit->IconDownloaded());
    EXPECT_TRUE(lumen->IconDownloaded());
    EXPECT_EQ(orbit->jpegData(), readFile(DemoDir + QStringLiteral("/pics/orbit.jpg")));
    EXPECT_EQ(lumen->jpegData(), readFile(DemoDir + QStringLiteral("/pics/lumen.jpg")));

    // One after the other, in list order, each a download of its own.
    const auto firstMention = [&status](const QString& file) {
        // The brackets are part of the search, so a message must hold "[orbit.jpg]" and not just
        // the name. The result is an index into status, or -1 if no message matches.
        for (qsizetype i = 0; i < status.size(); ++i) {
            if (status[i].contains(QStringLiteral("[%1]").arg(file)))
                return i;
        }
        return qsizetype(-1);
    };
    const qsizetype list = firstMention(QStringLiteral("Quorvel.txt"));
    const qsizetype orbitPicture = firstMention(QStringLiteral("orbit.jpg"));
    const qsizetype lumenPicture = firstMention(QStringLiteral("lumen.jpg"));
    // A picture that was never mentioned fails too: its -1 cannot be greater than a list index of
    // 0 or more.
    EXPECT_TRUE(list >= 0 && orbitPicture > list && lumenPicture > orbitPicture)
        << status.join(u'\n').toStdString();
    EXPECT_EQ(status.last(), QStringLiteral("download complete"));
    EXPECT_TRUE(fixture.prompts->questions.isEmpty()) << fixture.prompts->questions.join(u'\n').toStdString();
}

} // namespace
} // namespace quorvel::test
