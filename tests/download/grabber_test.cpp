#include "download/http_url_grabber.h"

#include "download_test_support.h"
#include "test_http_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace quorvel {
namespace {

using test::runUntil;

struct Notification {
    char kind; // C connecting, P progress, 0 progress at position 0, D done, E error, S end
    TJvGrabberStatus status;
    qint64 position = 0;
    qint64 total = 0;
    QByteArray body;
    int httpStatus = 0;
    QString text;
    bool onGuiThread = false;
};

QByteArray pattern(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// A grabber whose every notification is written down, with the grabber's status at that moment.
class GrabberTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile file(m_root.filePath(QStringLiteral("file.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(m_content);
        file.close();
        ASSERT_TRUE(m_server.isRunning()) << m_server.errorText().toStdString();

        m_grabber.setConnectTimeout(std::chrono::seconds(5));
        m_grabber.setStallTimeout(std::chrono::seconds(1));
        auto onGui = [] { return QThread::currentThread() == qApp->thread(); };
        m_grabber.OnStatusChange = [this, onGui](QObject*) {
            const TJvGrabberStatus s = m_grabber.Status();
            m_log.push_back({s == gsConnecting ? 'C' : 'S', s, 0, 0, {}, 0, {}, onGui()});
        };
        m_grabber.OnProgress = [this, onGui](QObject*, qint64 position, qint64 total, const QString&,
                                             bool& proceed) {
            m_log.push_back(
                {position > 0 ? 'P' : '0', m_grabber.Status(), position, total, {}, 0, {}, onGui()});
            proceed = m_continue;
        };
        m_grabber.OnDoneStream = [this, onGui](QObject*, QIODevice* stream, qint64 size, const QString&,
                                               int http) {
            stream->seek(0);
            m_log.push_back({'D', m_grabber.Status(), size, 0, stream->readAll(), http, {}, onGui()});
        };
        m_grabber.OnError = [this, onGui](QObject*, const QString& text) {
            m_log.push_back({'E', m_grabber.Status(), 0, 0, {}, 0, text, onGui()});
        };
    }

    // Fetches url and returns the notifications' kinds, runs of progress shown once.
    QString fetch(const QString& url) {
        m_log.clear();
        m_grabber.setUrl(url);
        m_grabber.Start();
        EXPECT_TRUE(runUntil([this] { return m_grabber.Status() == gsStopped; }));
        return kinds();
    }

    QString kinds() const {
        QString result;
        for (const Notification& n : m_log) {
            if (!(n.kind == 'P' && result.endsWith(u'P')))
                result += QChar::fromLatin1(n.kind);
        }
        return result;
    }

    const Notification* find(char kind) const {
        for (const Notification& n : m_log) {
            if (n.kind == kind)
                return &n;
        }
        return nullptr;
    }

    QTemporaryDir m_root;
    QByteArray m_content = pattern(300000);
    test::TestHttpServer m_server{m_root.path()};
    THttpUrlGrabber m_grabber;
    std::vector<Notification> m_log;
    bool m_continue = true;
};

TEST_F(GrabberTest, SequencesByOutcome) {
    const int size = m_content.size();
    const struct {
        const char* name;
        QString url;
        const char* kinds;
        qint64 bodySize; // of the done notification; -1 when there is none
        int httpStatus;
    } cases[] = {
        {"whole body", m_server.url("file.bin"), "CPDS", size, 200},
        {"no length", m_server.url("misbehave/no-length/file.bin"), "CPDS", size, 200},
        {"fewer than announced", m_server.url("misbehave/fewer/file.bin"), "CPDS", size - 10, 200},
        {"redirect once", m_server.url("misbehave/redirect/file.bin"), "CPDS", size, 200},
        {"trickle", m_server.url("misbehave/trickle/small.bin"), "CPDS", 2000, 200},
        {"error page", m_server.url("misbehave/status/404/2000"), "CPDS", 2000, 404},
        {"empty body", m_server.url("misbehave/empty/x"), "CDS", 0, 200},
        {"unreachable", m_server.closedPortUrl("file.bin"), "CDS", 0, 0},
        {"closed mid-body", m_server.url("misbehave/close-mid/file.bin"), "CP0DS", 0, 0},
        {"more than announced", m_server.url("misbehave/more/file.bin"), "CP0DS", 0, 0},
        {"stalls mid-body", m_server.url("misbehave/stall/file.bin"), "CP0DS", 0, 0},
        {"stalls before answering", m_server.url("misbehave/stall-headers/x"), "CDS", 0, 0},
        {"redirect circle", m_server.url("misbehave/loop/a"), "CDS", 0, 0},
        {"unsupported scheme", QStringLiteral("ftp://127.0.0.1/file.bin"), "ES", -1, 0},
        {"malformed address", QStringLiteral("http://[::1/file.bin"), "ES", -1, 0},
        {"relative address", QStringLiteral("file.bin"), "ES", -1, 0},
    };
    QFile small(m_root.filePath(QStringLiteral("small.bin")));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write(pattern(2000));
    small.close();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fetch(c.url), QString::fromLatin1(c.kinds));
        const Notification* done = find('D');
        if (c.bodySize < 0) {
            EXPECT_EQ(done, nullptr);
            ASSERT_NE(find('E'), nullptr);
            EXPECT_FALSE(find('E')->text.isEmpty());
        } else {
            ASSERT_NE(done, nullptr);
            EXPECT_EQ(done->position, c.bodySize);
            EXPECT_EQ(done->body.size(), c.bodySize);
            EXPECT_EQ(done->httpStatus, c.httpStatus);
            EXPECT_EQ(done->status, gsStopping);
            if (c.bodySize == size) {
                EXPECT_TRUE(done->body == m_content);
            }
        }
        qint64 last = 0;
        for (const Notification& n : m_log) {
            EXPECT_TRUE(n.onGuiThread);
            if (n.kind == 'P') {
                EXPECT_GT(n.position, last);
                last = n.position;
            }
            if (n.kind == 'S') {
                EXPECT_EQ(n.status, gsStopping) << "the end notification comes before gsStopped";
            }
        }
    }
}

TEST_F(GrabberTest, ProgressReportsTheAnnouncedLengthAndEndsAtTheBodySize) {
    EXPECT_EQ(fetch(m_server.url("file.bin")), QStringLiteral("CPDS"));
    for (const Notification& n : m_log) {
        if (n.kind == 'P') {
            EXPECT_EQ(n.total, m_content.size());
        }
    }
    EXPECT_EQ(m_log[m_log.size() - 3].position, m_content.size());

    EXPECT_EQ(fetch(m_server.url("misbehave/no-length/file.bin")), QStringLiteral("CPDS"));
    EXPECT_EQ(m_log[1].total, 0);
}

TEST_F(GrabberTest, StopWhileGrabbingEndsWithoutBodyBeforeReturning) {
    m_grabber.setStallTimeout(std::chrono::seconds(60));
    m_grabber.setUrl(m_server.url("misbehave/stall/file.bin"));
    m_grabber.Start();
    ASSERT_TRUE(runUntil([this] { return find('P') != nullptr; }));
    EXPECT_EQ(m_grabber.Status(), gsGrabbing);
    m_grabber.Stop();
    EXPECT_EQ(m_grabber.Status(), gsStopped);
    EXPECT_EQ(kinds(), QStringLiteral("CPS"));
}

TEST_F(GrabberTest, StopAtAnyMomentReturnsPromptly) {
    m_grabber.setStallTimeout(std::chrono::seconds(60));
    const QString urls[] = {m_server.url("misbehave/stall-headers/x"),
                            m_server.url("misbehave/trickle/file.bin"), m_server.url("file.bin"),
                            m_server.closedPortUrl("x")};
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        // Right after Start, and once the worker has announced itself.
        for (bool waitForConnecting : {false, true}) {
            m_log.clear();
            m_grabber.setUrl(url);
            m_grabber.Start();
            if (waitForConnecting)
                runUntil([this] { return !m_log.empty(); });
            m_grabber.Stop();
            EXPECT_EQ(m_grabber.Status(), gsStopped);
            ASSERT_FALSE(m_log.empty());
            EXPECT_EQ(m_log.back().kind, 'S');
            EXPECT_EQ(std::count_if(m_log.begin(), m_log.end(),
                                    [](const Notification& n) { return n.kind == 'S'; }),
                      1);
        }
    }
}

TEST_F(GrabberTest, ClearingContinueCancelsLikeStop) {
    m_continue = false;
    EXPECT_EQ(fetch(m_server.url("file.bin")), QStringLiteral("CPS"));
}

TEST_F(GrabberTest, StatusStaysBusyUntilTheEndNotificationIsHandled) {
    std::vector<TJvGrabberStatus> seen;
    m_grabber.OnStatusChange = [&](QObject*) {
        seen.push_back(m_grabber.Status());
        m_grabber.setUrl(QStringLiteral("http://127.0.0.1:1/changed"));
        m_grabber.Start(); // ignored: the grabber is busy
    };
    fetch(m_server.url("file.bin"));
    EXPECT_EQ(seen, (std::vector<TJvGrabberStatus>{gsConnecting, gsStopping}));
    EXPECT_EQ(m_grabber.url(), m_server.url("file.bin"));
}

TEST_F(GrabberTest, HandlerErrorsAreDroppedAndTheDownloadStillEnds) {
    m_grabber.OnDoneStream = [](QObject*, QIODevice*, qint64, const QString&, int) {
        throw std::runtime_error("cannot create file");
    };
    EXPECT_EQ(fetch(m_server.url("file.bin")), QStringLiteral("CPS"));
}

TEST_F(GrabberTest, TheNextStartFollowsAnIdleMomentAfterTheEnd) {
    // No timer of the test's own runs: only the grabber's wake-up after each end lets the loop go idle
    // again and start the next download.
    int starts = 0;
    bool timedOut = false;
    QEventLoop loop;
    QTimer::singleShot(20000, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    m_grabber.setUrl(m_server.url("file.bin"));
    test::IdleHook idle([&] {
        if (m_grabber.Status() != gsStopped)
            return;
        if (starts == 2)
            loop.quit();
        else {
            ++starts;
            m_grabber.Start();
        }
    });
    loop.exec();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(kinds(), QStringLiteral("CPDSCPDS"));
}

TEST_F(GrabberTest, StopAfterExitStillEndsTheDownload) {
    // As at a signal: exit() has told every event loop to end, then the window's end stops the grabber,
    // once from a plain call and once from inside a handler the worker waits for.
    m_grabber.setStallTimeout(std::chrono::seconds(60));
    const auto progress = m_grabber.OnProgress;
    for (bool fromHandler : {false, true}) {
        SCOPED_TRACE(fromHandler ? "from inside the progress handler" : "from the loop");
        m_log.clear();
        TJvGrabberStatus afterStop = gsConnecting;
        QString seenByStop;
        auto stopAfterExit = [&] {
            QCoreApplication::exit(0);
            m_grabber.Stop();
            afterStop = m_grabber.Status();
            seenByStop = kinds();
        };
        bool stopped = false;
        m_grabber.OnProgress = [&](QObject* sender, qint64 position, qint64 total, const QString& url,
                                   bool& proceed) {
            progress(sender, position, total, url, proceed);
            if (fromHandler && position > 0 && !std::exchange(stopped, true))
                stopAfterExit();
        };
        m_grabber.setUrl(m_server.url("misbehave/stall/file.bin"));
        m_grabber.Start();
        if (!fromHandler) {
            ASSERT_TRUE(runUntil([this] { return find('P') != nullptr; }));
            QTimer::singleShot(0, qApp, stopAfterExit);
        }
        QCoreApplication::exec();
        EXPECT_EQ(afterStop, gsStopped);
        EXPECT_EQ(seenByStop, QStringLiteral("CPS"));
        EXPECT_EQ(kinds(), QStringLiteral("CPS"));
    }
    m_grabber.OnProgress = progress;
}

// The grabber goes while its worker is fetching: from outside, and from inside each of its handlers.
TEST_F(GrabberTest, DestructionMidDownloadEndsTheWorkerFirst) {
    enum class From { Outside, Progress, DoneStream, EndNotification };
    const struct {
        const char* name;
        From from;
        const char* path;
        const char* kinds;
    } cases[] = {
        {"from outside", From::Outside, "misbehave/stall/file.bin", "CPS"},
        {"inside its progress handler", From::Progress, "misbehave/stall/file.bin", "CPS"},
        {"inside its done handler", From::DoneStream, "file.bin", "CPDS"},
        {"inside its end notification", From::EndNotification, "file.bin", "CPDS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> log;
        auto grabber = std::make_unique<THttpUrlGrabber>();
        grabber->setStallTimeout(std::chrono::seconds(60));
        grabber->OnStatusChange = [&](QObject*) {
            log.push_back(grabber && grabber->Status() == gsConnecting ? 'C' : 'S');
            if (c.from == From::EndNotification && log.back() == 'S')
                grabber.reset();
        };
        grabber->OnProgress = [&](QObject*, qint64 position, qint64, const QString&, bool&) {
            if (position > 0 && (log.empty() || log.back() != 'P'))
                log.push_back('P');
            if (c.from == From::Progress)
                grabber.reset();
        };
        grabber->OnDoneStream = [&](QObject*, QIODevice* stream, qint64 size, const QString&, int) {
            log.push_back('D');
            EXPECT_EQ(size, m_content.size());
            if (c.from == From::DoneStream) {
                // Going with the grabber, the handler keeps only what lives on its own stack.
                const QByteArray expected = m_content;
                grabber.reset();
                EXPECT_EQ(stream->readAll(), expected) << "the body lasts as long as the handler";
            }
        };
        grabber->setUrl(m_server.url(c.path));
        grabber->Start();
        if (c.from == From::Outside) {
            ASSERT_TRUE(runUntil([&] { return !log.empty() && log.back() == 'P'; }));
            grabber.reset();
        } else {
            ASSERT_TRUE(runUntil([&] { return grabber == nullptr; }));
        }
        EXPECT_EQ(std::string(log.begin(), log.end()), c.kinds);
        // Nothing of it is left to arrive later.
        runUntil([] { return false; }, 100);
        EXPECT_EQ(std::string(log.begin(), log.end()), c.kinds);
    }
}

} // namespace
} // namespace quorvel
