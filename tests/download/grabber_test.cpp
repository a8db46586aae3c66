/*
 * Drives THttpUrlGrabber against a local HTTP server and checks the order of its notifications,
 * the body it hands over, the requests it costs and the files it leaves. The fixture's handlers
 * write a record with a letter for each notification into one log; fetch() starts a download, runs
 * the event loop until the grabber is stopped and returns the letters, so a plain success reads
 * CPDS. Tests compare that string with the expected one and then look into single records. A test
 * that replaces a handler loses the fixture's record of it, and tests that destroy the grabber
 * make one of their own.
 */
#include "download/http_url_grabber.h"
#include "download/temp_download_file.h"

#include "download_test_support.h"
#include "test_http_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QIODevice>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <iostream>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace quorvel {
namespace {

using test::runUntil;

// One handler call. The status is read inside the handler, so a case can check what a handler sees
// and not only the order. A field that a kind has no use for keeps its zero or empty value.
struct Notification {
    char kind; // C connecting, P progress, 0 progress at position 0, D done, E error, S end
    TJvGrabberStatus status;
    qint64 position = 0;
    qint64 total = 0;
    QByteArray body;
    int httpStatus = 0;
    // The error text for E, the SHA-256 in hex for D when the body came in a file, the new address
    // for the A that one test adds.
    QString text;
    bool onGuiThread = false;
};

// The bytes repeat after 26, so a piece that is lost, doubled or misplaced shows up unless it is
// off by a multiple of 26. A body started over behind the first 120000 bytes would bring 'a' where
// 'k' belongs, since 120000 % 26 is 10.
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
        // Three delays mean up to three further tries, four in all, with 10 ms before each unless
        // the server names another pause.
        m_grabber.setRetryDelays({Short, Short, Short});
        m_grabber.setTempFolder(m_temp.path());
        auto onGui = [] { return QThread::currentThread() == qApp->thread(); };
        m_grabber.OnStatusChange = [this, onGui](QObject*) {
            const TJvGrabberStatus s = m_grabber.Status();
            // Only gsConnecting becomes C; a call with any other status is written as S, and its
            // recorded status then shows whether it was gsStopping.
            m_log.push_back({s == gsConnecting ? 'C' : 'S', s, 0, 0, {}, 0, {}, onGui()});
        };
        m_grabber.OnProgress = [this, onGui](QObject*, qint64 position, qint64 total, const QString&,
                                             bool& proceed) {
            // A position of 0 gets its own letter because it takes back the progress told before,
            // as when a broken body is dropped.
            m_log.push_back(
                {position > 0 ? 'P' : '0', m_grabber.Status(), position, total, {}, 0, {}, onGui()});
            proceed = m_continue;
        };
        m_grabber.OnDoneStream = [this, onGui](QObject*, QIODevice* stream, qint64 size, const QString&,
                                               int http) {
            // readAll() starts at the current position, so the rewind makes the record hold the
            // whole body wherever the stream stands.
            stream->seek(0);
            m_log.push_back({'D', m_grabber.Status(), size, 0, stream->readAll(), http, {}, onGui()});
            if (auto* file = qobject_cast<TempDownloadFile*>(stream))
                m_log.back().text = QString::fromLatin1(file->sha256());
        };
        m_grabber.OnError = [this, onGui](QObject*, const QString& text) {
            // In the output: when a case fails by an unexpected error, this says which.
            std::cerr << "OnError: " << text.toStdString() << '\n';
            m_log.push_back({'E', m_grabber.Status(), 0, 0, {}, 0, text, onGui()});
        };
    }

    // Fetches url and returns the notifications' kinds, runs of progress shown once.
    QString fetch(const QString& url) {
        m_log.clear();
        m_grabber.setUrl(url);
        m_grabber.Start();
        // Start() has to leave gsStopped before it returns, or this wait would see the old status
        // and end at once with an empty log. At the other end, gsStopped comes only after the end
        // notification was handled, so the log is complete by then. A timeout is reported but not
        // fatal, and the letters so far are returned.
        EXPECT_TRUE(runUntil([this] { return m_grabber.Status() == gsStopped; }));
        return kinds();
    }

    QString kinds() const {
        QString result;
        for (const Notification& n : m_log) {
            // Only runs of P are folded: C P P A P D S gives CPAPDS, while a second C, 0 or S
            // would stay visible.
            if (!(n.kind == 'P' && result.endsWith(u'P')))
                result += QChar::fromLatin1(n.kind);
        }
        return result;
    }

    // Gives the first record of that kind, or null. The pointer leads into m_log and is good only
    // until the log grows or is cleared, so it has to be looked up again after each fetch().
    const Notification* find(char kind) const {
        for (const Notification& n : m_log) {
            if (n.kind == kind)
                return &n;
        }
        return nullptr;
    }

    // The files of downloads in the temporary folder.
    QStringList tempFiles() const {
        return QDir(m_temp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    void writeFile(const QString& name, const QByteArray& content) {
        QFile file(m_root.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }

    static constexpr std::chrono::milliseconds Short{10};
    // The order matters: m_server needs the path of m_root when it is built, and members go in
    // reverse order, so the grabber ends while its server and its temporary folder still exist.
    QTemporaryDir m_root;
    QTemporaryDir m_temp;
    QByteArray m_content = pattern(300000);
    test::TestHttpServer m_server{m_root.path()};
    THttpUrlGrabber m_grabber;
    std::vector<Notification> m_log;
    bool m_continue = true;
};

// A transfer that fails still ends with D, with an empty body and HTTP status 0, while an address
// that cannot be set up gives E without C or D. The 0 in CP0DS appears only where progress had
// been told before the failure. A body shorter than announced is accepted, here with 299990 bytes,
// but a longer one is a failure. An error page is a body like any other, with its 404 passed on.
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
        // -1 means no D at all, unlike 0, which expects a D with an empty body.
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
            // Rows with 299990, 2000 or 0 bytes are checked by size alone. EXPECT_TRUE keeps the
            // 300000 bytes out of a failure's output.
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
            // The status of the download at that notification, however far the worker has gone since.
            if (n.kind == 'P' || n.kind == '0') {
                EXPECT_EQ(n.status, gsGrabbing);
            }
            if (n.kind == 'E') {
                EXPECT_EQ(n.status, gsConnecting);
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
    // The log ends with P, D, S, so the third record from the end is the last progress; with C P P
    // D S that is index 2 of 5 records.
    EXPECT_EQ(m_log[m_log.size() - 3].position, m_content.size());

    EXPECT_EQ(fetch(m_server.url("misbehave/no-length/file.bin")), QStringLiteral("CPDS"));
    EXPECT_EQ(m_log[1].total, 0);
}

TEST_F(GrabberTest, StopWhileGrabbingEndsWithoutBodyBeforeReturning) {
    // Longer than runUntil() waits, so the stalled body can end here through Stop() alone.
    m_grabber.setStallTimeout(std::chrono::seconds(60));
    m_grabber.setUrl(m_server.url("misbehave/stall/file.bin"));
    m_grabber.Start();
    ASSERT_TRUE(runUntil([this] { return find('P') != nullptr; }));
    EXPECT_EQ(m_grabber.Status(), gsGrabbing);
    m_grabber.Stop();
    // Read without running the loop again: by the time Stop() returns, S has been handled, and no
    // D is told for the part received.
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
        // Runs at both C and S. Were either call obeyed, seen would hold more than two entries or
        // url() would give the new address.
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
    // D is missing only because the throwing handler stands in for the one that logs it. The S
    // shows that the exception goes no further than the grabber and does not keep it from
    // stopping.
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
        // The loop goes idle in the middle of a download too, and such moments are passed over. At
        // the stopped ones starts goes from 0 to 1 and from 1 to 2, each with a Start(), and the
        // third ends the loop.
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

// Progress positions of the latest download never go back, whatever happened between its tries.
::testing::AssertionResult progressNeverGoesBack(const std::vector<Notification>& log) {
    qint64 last = 0;
    for (const Notification& n : log) {
        // Records of kind 0 are passed over and do not reset last: after 120000, a restart that
        // told 5000 would fail here even with a 0 in between. Equal positions pass.
        if (n.kind == 'P' && n.position < last)
            return ::testing::AssertionFailure() << "position " << n.position << " after " << last;
        if (n.kind == 'P')
            last = n.position;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(GrabberTest, AnInterruptedDownloadResumesOrStartsOverWithoutDuplicatedBytes) {
    const qint64 size = m_content.size();
    // 300000 * 4 / 10 = 120000. A continued download costs the server 120000 + 180000 = 300000
    // bytes, one that starts over 120000 + 300000 = 420000, which tells the two apart although the
    // handlers see the same letters.
    const qint64 cut = size * 4 / 10;
    const struct {
        const char* name;
        const char* query;
        TOutputMode mode;
        qint64 bytesSent; // by the server over all tries
    } cases[] = {
        {"ETag", "", omFile, size},
        {"Last-Modified only", "&validator=date", omFile, size},
        {"no validator: starts over", "&validator=none", omFile, cut + size},
        {"Range ignored (200): starts over", "&ranges=ignore", omFile, cut + size},
        {"no Accept-Ranges: starts over", "&ranges=no", omFile, cut + size},
        {"replaced meanwhile (If-Range fails): starts over", "&etag=changing", omFile, cut + size},
        {"in memory", "", omStream, size},
    };
    qint64 sentBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_grabber.setOutputMode(c.mode);
        // once=1 confines the cut to one request, so the next try can finish. For the second row
        // the query becomes cut=120000&once=1&validator=date.
        const QString url =
            m_server.url(QStringLiteral("file.bin?cut=%1&once=1%2").arg(cut).arg(QLatin1String(c.query)));
        // Neither a second C nor a 0 appears: the retry stays hidden from the handlers, even when
        // the body starts over.
        EXPECT_EQ(fetch(url), QStringLiteral("CPDS"));
        const Notification* done = find('D');
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->position, size);
        EXPECT_TRUE(done->body == m_content);
        // The status told is 200, though HTTP answers a continued range with 206.
        EXPECT_EQ(done->httpStatus, 200);
        if (c.mode == omFile) {
            EXPECT_EQ(
                done->text,
                QString::fromLatin1(QCryptographicHash::hash(m_content, QCryptographicHash::Sha256).toHex()));
        }
        EXPECT_TRUE(progressNeverGoesBack(m_log));
        const qint64 sent = m_server.stats().bytes;
        EXPECT_EQ(sent - sentBefore, c.bytesSent);
        sentBefore = sent;
        EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(u' ').toStdString();
    }
}

TEST_F(GrabberTest, AFailingMirrorHandsOverToTheNextWhichContinuesTheBody) {
    const qint64 size = m_content.size();
    // The byte counts show who sent what. A 503 page of 100 bytes and then the file make 300100;
    // the body cut off halfway still makes 300000, as the second address sends only what is
    // missing. For the missing file the 200 bytes of its 404 page are all, so the mirror was not
    // asked.
    const struct {
        const char* name;
        QString first;
        TOutputMode mode;
        qint64 bytesSent; // by the server over all tries
        int status;
    } cases[] = {
        {"refused", m_server.closedPortUrl("file.bin"), omStream, size, 200},
        {"a server error", m_server.url("misbehave/status/503/100"), omStream, 100 + size, 200},
        {"another server error", m_server.url("misbehave/status/500/100"), omFile, 100 + size, 200},
        {"cut off halfway: the rest from the next", m_server.url("misbehave/close-mid/file.bin"), omFile,
         size, 200},
        {"a missing file is an answer, not a failure", m_server.url("missing.bin"), omStream, 200, 404},
    };
    qint64 sentBefore = m_server.stats().bytes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_grabber.setOutputMode(c.mode);
        m_grabber.setMirrorUrls({m_server.url("file.bin")});
        EXPECT_EQ(fetch(c.first), QStringLiteral("CPDS")) << "an error page's size is its last progress";
        const Notification* done = find('D');
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->httpStatus, c.status);
        if (c.status == 200) {
            EXPECT_TRUE(done->body == m_content);
            EXPECT_TRUE(progressNeverGoesBack(m_log));
        }
        const qint64 sent = m_server.stats().bytes;
        EXPECT_EQ(sent - sentBefore, c.bytesSent);
        sentBefore = sent;
    }
    // For the next download only.
    EXPECT_EQ(fetch(m_server.closedPortUrl("file.bin")), QStringLiteral("CDS"));
}

// The window names the host being tried: each move to the next address is told, in its place among the
// download's notifications, with that address.
TEST_F(GrabberTest, EachMoveToTheNextMirrorIsToldWithItsAddressBeforeWhatItBrings) {
    QStringList told;
    m_grabber.OnAddressChange = [&](QObject*, const QString& url) {
        // A is a letter of this test alone. It breaks a run of P, which is how CPAPDS shows the
        // move between the two halves.
        m_log.push_back({'A', m_grabber.Status(), 0, 0, {}, 0, url, true});
        told.append(url);
    };
    const QString file = m_server.url("file.bin");
    const QString busy = m_server.url("misbehave/status/503/100");
    // The 503 page between two addresses brings no P of its own, so the two A stand side by side
    // in CAAPDS. The first address gets no A, since the caller set it.
    const struct {
        const char* name;
        QString first;
        QStringList mirrors;
        TOutputMode mode;
        const char* kinds;
        QStringList told;
    } cases[] = {
        {"refused, then a server error, then the file",
         m_server.closedPortUrl("file.bin"),
         {busy, file},
         omStream,
         "CAAPDS",
         {busy, file}},
        {"the same into a file",
         m_server.closedPortUrl("file.bin"),
         {busy, file},
         omFile,
         "CAAPDS",
         {busy, file}},
        {"the first serves: no other is named",
         file,
         {m_server.closedPortUrl("file.bin")},
         omStream,
         "CPDS",
         {}},
        {"cut off halfway: the next is named between the halves",
         m_server.url("misbehave/close-mid/file.bin"),
         {file},
         omFile,
         "CPAPDS",
         {file}},
        {"every mirror refuses: each is named, the last one's failure ends it",
         m_server.closedPortUrl("a.bin"),
         {m_server.closedPortUrl("b.bin")},
         omStream,
         "CADS",
         {m_server.closedPortUrl("b.bin")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        m_grabber.setOutputMode(c.mode);
        m_grabber.setMirrorUrls(c.mirrors);
        EXPECT_EQ(fetch(c.first), QString::fromLatin1(c.kinds));
        EXPECT_EQ(told, c.told);
    }
    EXPECT_EQ(fetch(m_server.closedPortUrl("file.bin")), QStringLiteral("CDS")) << "for one download only";
}

TEST_F(GrabberTest, AFailureSaysWhyInPlainWordsAndWhereItWasTriedLast) {
    const QString port = QString::number(m_server.port());
    const struct {
        const char* name;
        QString url;
        QStringList mirrors;
        QString reason; // before " Address tried last: " and the last address; empty: none
    } cases[] = {
        {"a whole body", m_server.url("file.bin"), {}, ""},
        {"refused",
         m_server.closedPortUrl("file.bin"),
         {},
         "127.0.0.1:" + QString::number(QUrl(m_server.closedPortUrl()).port()) + " refused the connection."},
        {"missing", m_server.url("missing.bin"), {}, "The server answered 404 Not Found."},
        {"forbidden", m_server.url("misbehave/status/403/100"), {}, "The server answered 403 Forbidden."},
        {"unavailable after every try",
         m_server.url("misbehave/status/503/100"),
         {},
         "The server answered 503 Service Unavailable."},
        {"cut off every time",
         m_server.url("misbehave/close-mid/file.bin"),
         {},
         "The connection to 127.0.0.1:" + port + " broke off."},
        {"the last mirror is named",
         m_server.closedPortUrl("file.bin"),
         {m_server.url("missing.bin")},
         "The server answered 404 Not Found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_grabber.setMirrorUrls(c.mirrors);
        fetch(c.url);
        // In the row with a mirror both addresses fail, so the end of the list is the address to
        // be named; without mirrors it is the url itself.
        const QString last = c.mirrors.isEmpty() ? c.url : c.mirrors.last();
        EXPECT_EQ(m_grabber.failureReason(),
                  c.reason.isEmpty() ? QString() : c.reason + " Address tried last: " + last);
    }
}

TEST_F(GrabberTest, TriesEndAfterThreeMoreAndOnlyThenTheFailureRuns) {
    // Without once=1 each request is cut after 1000 bytes, and without a validator each try starts
    // over, so no try gets further than the one before.
    const QString cutEveryTime = m_server.url(QStringLiteral("file.bin?cut=1000&validator=none"));
    // One try plus the fixture's three delays make four requests. The 0 of CP0DS comes once, after
    // the last try, not between tries. With unavailable=1 the second request succeeds; a refused
    // connection does not reach the server and counts 0.
    const struct {
        const char* name;
        QString url;
        TOutputMode mode;
        const char* kinds;
        int httpStatus;
        qint64 bodySize;
        int requests;
    } cases[] = {
        {"cut every time", cutEveryTime, omFile, "CP0DS", 0, 0, 4},
        {"cut every time, in memory", cutEveryTime, omStream, "CP0DS", 0, 0, 4},
        {"503 every time: the last page stands", m_server.url("file.bin?unavailable=9"), omFile, "CPDS", 503,
         200, 4},
        {"503 once", m_server.url("file.bin?unavailable=1"), omFile, "CPDS", 200, m_content.size(), 2},
        {"404 is not tried again", m_server.url("missing.bin"), omFile, "CPDS", 404, 200, 1},
        {"refused", m_server.closedPortUrl("file.bin"), omFile, "CDS", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = m_server.stats().requests;
        m_grabber.setOutputMode(c.mode);
        EXPECT_EQ(fetch(c.url), QString::fromLatin1(c.kinds));
        const Notification* done = find('D');
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->httpStatus, c.httpStatus);
        EXPECT_EQ(done->body.size(), c.bodySize);
        EXPECT_EQ(m_server.stats().requests - before, c.requests);
        EXPECT_EQ(
            std::count_if(m_log.begin(), m_log.end(), [](const Notification& n) { return n.kind == 'C'; }),
            1);
        EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(u' ').toStdString();
    }
}

TEST_F(GrabberTest, RetryAfterReplacesTheDelayUpToAMinute) {
    // A single delay of 0 ms allows one further try and adds no wait of its own, so the time
    // measured below comes from the Retry-After header.
    m_grabber.setRetryDelays({std::chrono::milliseconds(0)});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(fetch(m_server.url("file.bin?unavailable=1&retry-after=1")), QStringLiteral("CPDS"));
    EXPECT_GE(clock.elapsed(), 1000);
    ASSERT_NE(find('D'), nullptr);
    EXPECT_EQ(find('D')->httpStatus, 200);
    // The server's count runs on through the test: 2 here, 4 after the date, and 5 at the end,
    // where no second request follows the 503.
    EXPECT_EQ(m_server.stats().requests, 2);

    // The same as a date, two seconds ahead: a date has whole seconds, so the wait is between one and two
    // seconds, and it must be waited out to the millisecond.
    clock.restart();
    // The C locale gives the English day and month names that an HTTP date needs. Sent at
    // 12:00:00.900, the date reads 12:00:02, which leaves 1.1 seconds.
    const QString date = QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(2),
                                               QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    // The date has blanks and colons, so it is percent-encoded for the query. It has to go in with
    // the last arg(): a later one would take its %20 for a place marker.
    EXPECT_EQ(fetch(m_server.url(QStringLiteral("file.bin?unavailable=1&once=1&retry-after=%1")
                                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(date))))),
              QStringLiteral("CPDS"));
    EXPECT_GE(clock.elapsed(), 1000);
    ASSERT_NE(find('D'), nullptr);
    EXPECT_EQ(find('D')->httpStatus, 200);
    EXPECT_EQ(m_server.stats().requests, 4);

    // A server that wants a longer pause is not asked again: its answer stands.
    EXPECT_EQ(fetch(m_server.url("file.bin?unavailable=1&retry-after=61")), QStringLiteral("CPDS"));
    ASSERT_NE(find('D'), nullptr);
    // 61 seconds is one above the limit, so the first answer is passed on although a try was left.
    EXPECT_EQ(find('D')->httpStatus, 503);
    EXPECT_EQ(m_server.stats().requests, 5);
}

TEST_F(GrabberTest, StopEndsAWaitForTheNextTryAtOnce) {
    m_grabber.setOutputMode(omFile);
    m_grabber.setUrl(m_server.url("file.bin?unavailable=1&retry-after=60"));
    QElapsedTimer clock;
    clock.start();
    m_grabber.Start();
    ASSERT_TRUE(runUntil([this] { return m_server.stats().requests == 1; }));
    runUntil([] { return false; }, 200); // the 503 has been read: the grabber waits
    EXPECT_EQ(m_grabber.Status(), gsGrabbing) << "a cancel click must reach a waiting download";
    m_grabber.Stop();
    EXPECT_LT(clock.elapsed(), 30000) << "Stop waited for the minute to pass";
    EXPECT_EQ(m_grabber.Status(), gsStopped);
    // No P: the page of a try that is to be repeated is not told as progress.
    EXPECT_EQ(kinds(), QStringLiteral("CS"));
    EXPECT_EQ(m_server.stats().requests, 1);
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(GrabberTest, TooLittleDiskSpaceIsToldBeforeAnythingIsWritten) {
    m_grabber.setOutputMode(omFile);
    // 2^50 bytes, 1125899906842624 in decimal. The number is also the last part of the address,
    // which the message quotes as the name of the download, while the size itself reads 1.00 PiB
    // there.
    const qint64 petabyte = qint64(1) << 50;
    EXPECT_EQ(fetch(m_server.url(QStringLiteral("misbehave/generate/%1").arg(petabyte))),
              QStringLiteral("CES"));
    const Notification* error = find('E');
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text.contains(QStringLiteral("\"%1\"").arg(petabyte))) << error->text.toStdString();
    EXPECT_TRUE(error->text.contains(QStringLiteral("1.00 PiB"))) << error->text.toStdString();
    EXPECT_TRUE(tempFiles().isEmpty());
}

// A body of unknown length is written only while the disk keeps the margin free: stopped with the
// disk-space message, and its file gone.
TEST_F(GrabberTest, ABodyOfUnknownLengthStopsBeforeTheDiskFillsAndLeavesNothing) {
    m_grabber.setOutputMode(omFile);
    const qint64 free = qint64(std::filesystem::space(m_temp.path().toStdString()).available);
    ASSERT_GT(free, qint64(256) << 20);
    // The first margin of 1 PiB exceeds the free space, so the download ends before any progress.
    // The second is reached after roughly 128 MiB of the 1 GiB body, so P comes first and then E,
    // with no 0 between them and no D.
    const struct {
        const char* name;
        qint64 margin;
        const char* kinds;
    } cases[] = {
        {"too little free from the start", qint64(1) << 50, "CES"},
        {"runs short on the way", free - (qint64(128) << 20), "CPES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_grabber.setFreeSpaceMargin(c.margin);
        EXPECT_EQ(fetch(m_server.url(QStringLiteral("misbehave/generate-no-length/%1").arg(qint64(1) << 30))),
                  QString::fromLatin1(c.kinds));
        const Notification* error = find('E');
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->text.startsWith(QStringLiteral("Not enough free disk space to download \"")))
            << error->text.toStdString();
        EXPECT_TRUE(tempFiles().isEmpty());
    }
}

// Lists, signatures and pictures must arrive within their deadline, all tries included, however the server
// keeps the line alive; an installer only has to keep moving.
TEST_F(GrabberTest, ABodyInMemoryEndsByItsDeadline) {
    // 1.5 seconds for all tries together. The stall timeout goes up to 60 seconds so that only the
    // deadline can end the download.
    m_grabber.setDeadline(std::chrono::milliseconds(1500));
    m_grabber.setStallTimeout(std::chrono::seconds(60));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(fetch(m_server.url("misbehave/drip/file.bin")), QStringLiteral("CP0DS"));
    EXPECT_EQ(find('D')->position, 0);
    EXPECT_LT(timer.elapsed(), 30000) << "ended by the deadline, not by the drip's end";
    // A drip that never reaches the low-speed limit fails too, and is tried again as any failure is.
    m_grabber.setDeadline(std::chrono::milliseconds(0));
    // With the deadline set to 0 there is none, and the low-speed limit ends each try. The four
    // requests counted below, at two seconds or more each, would not fit into the 1.5 seconds used
    // above.
    m_grabber.setStallTimeout(std::chrono::seconds(2));
    const qint64 before = m_server.stats().requests;
    EXPECT_EQ(fetch(m_server.url("misbehave/drip/file.bin")), QStringLiteral("CP0DS"));
    EXPECT_EQ(m_server.stats().requests - before, 4);
}

// What began over TLS is not continued in the clear.
TEST_F(GrabberTest, RedirectsFromHttpsGoToHttpsOnly) {
    test::TestHttpServer secure(m_root.path(), 120, test::TestHttpServer::Scheme::Https);
    ASSERT_TRUE(secure.isRunning()) << secure.errorText().toStdString();
    // OpenSSL reads its CA certificates from the file this variable names. It applies to the whole
    // process, so it is set before the first https request and taken away again at the end of the
    // test.
    qputenv("SSL_CERT_FILE", QFile::encodeName(secure.certificateFile()));
    const auto to = [](const QString& url) {
        return QStringLiteral("misbehave/location/") + QString::fromLatin1(QUrl::toPercentEncoding(url));
    };
    // The order of the rows counts: the last one asks for a plain redirect right after one that
    // was refused, to show that the limit to https does not stick to the grabber.
    const struct {
        const char* name;
        QString url;
        bool followed;
    } cases[] = {
        {"http to https", m_server.url(to(secure.url("file.bin"))), true},
        {"http to http", m_server.url("misbehave/redirect/file.bin"), true},
        {"https to https", secure.url(to(secure.url("file.bin"))), true},
        {"https to http: refused", secure.url(to(m_server.url("file.bin"))), false},
        {"http to http after https", m_server.url("misbehave/redirect/file.bin"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted on the plain server: the refused row must not add to it, so the redirect has to
        // be turned down before a request goes out, not after its answer.
        const qint64 plainFiles = m_server.stats().requests;
        EXPECT_EQ(fetch(c.url), QString::fromLatin1(c.followed ? "CPDS" : "CDS"))
            << (find('E') ? find('E')->text.toStdString() : std::string());
        ASSERT_NE(find('D'), nullptr);
        EXPECT_EQ(find('D')->body, c.followed ? m_content : QByteArray());
        if (!c.followed) {
            EXPECT_EQ(m_server.stats().requests, plainFiles) << "nothing was asked in the clear";
        }
    }
    qunsetenv("SSL_CERT_FILE");
}

// An error handler that shows a message box runs a modal loop: the download it tells of must wait behind
// it, its end not handled (so the queue not cleared, the status not stopped) until the box is closed.
TEST_F(GrabberTest, AnEarlyFailureWaitsForItsOwnHandlerToReturn) {
    // A plain file where a folder would have to be: no path below it can be created, which makes
    // the second row fail to open its temporary file.
    const QString blocked = m_temp.filePath(QStringLiteral("a-file"));
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const struct {
        const char* name;
        TOutputMode mode;
        QString url;
        QString folder;
        const char* kinds;
    } cases[] = {
        {"not enough disk space", omFile, m_server.url("misbehave/generate/1000000000000000"), m_temp.path(),
         "CES"},
        {"no temporary file", omFile, m_server.url("file.bin"), blocked + QStringLiteral("/downloads"),
         "CES"},
        {"installer cannot be set up", omFile, QStringLiteral("ftp://127.0.0.1/file.bin"), m_temp.path(),
         "ES"},
        {"list cannot be set up", omStream, QStringLiteral("ftp://127.0.0.1/file.bin"), m_temp.path(), "ES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString inside;
        TJvGrabberStatus statusInside = gsStopped;
        bool inBox = false;
        m_grabber.OnStatusChange = [&](QObject*) {
            m_log.push_back(
                {m_grabber.Status() == gsConnecting ? 'C' : 'S', m_grabber.Status(), 0, 0, {}, 0, {}, true});
            if (inBox)
                inside += QChar::fromLatin1(m_log.back().kind);
        };
        m_grabber.OnError = [&](QObject*, const QString& text) {
            m_log.push_back({'E', m_grabber.Status(), 0, 0, {}, 0, text, true});
            inBox = true;
            QEventLoop box; // as a message box's, which serves the queued calls of every object
            // 300 ms give the worker time to queue its end, which would be handled inside the box
            // if it were not held back.
            QTimer::singleShot(300, &box, &QEventLoop::quit);
            box.exec();
            inBox = false;
            // Read after the box has closed but before the handler returns; gsStopped here would
            // mean that the download ended behind its own error.
            statusInside = m_grabber.Status();
        };
        m_grabber.setOutputMode(c.mode);
        m_grabber.setTempFolder(c.folder);
        EXPECT_EQ(fetch(c.url), QString::fromLatin1(c.kinds));
        EXPECT_EQ(inside, QString()) << "notifications of the download arrived behind its own message box";
        EXPECT_NE(statusInside, gsStopped);
        ASSERT_NE(find('E'), nullptr);
        EXPECT_FALSE(find('E')->text.isEmpty());
        EXPECT_TRUE(tempFiles().size() <= 1) << tempFiles().join(u' ').toStdString(); // the blocker only
    }
}

TEST_F(GrabberTest, ListsAndPicturesAreLimitedTo16MiB) {
    // The files are made from the constant, with limit and limit + 1 bytes, so the edge itself is
    // tested: the limit passes and one byte more fails.
    const qint64 limit = THttpUrlGrabber::MemoryLimit;
    writeFile(QStringLiteral("limit.bin"), pattern(int(limit)));
    writeFile(QStringLiteral("over.bin"), pattern(int(limit + 1)));
    // An announced length above the limit is refused before any progress is told, hence no P.
    // Without a length the excess shows only while the body comes in, so the P told by then is
    // taken back by a 0.
    const struct {
        const char* name;
        QString url;
        const char* kinds;
        qint64 bodySize;
    } cases[] = {
        {"exactly the limit", m_server.url("limit.bin"), "CPDS", limit},
        {"exactly the limit, no length", m_server.url("misbehave/no-length/limit.bin"), "CPDS", limit},
        {"announced above: refused at once",
         m_server.url(QStringLiteral("misbehave/generate/%1").arg(qint64(1) << 50)), "CDS", 0},
        {"one byte more", m_server.url("over.bin"), "CDS", 0},
        {"one byte more, no length", m_server.url("misbehave/no-length/over.bin"), "CP0DS", 0},
    };
    m_grabber.setOutputMode(omStream);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = m_server.stats().requests;
        EXPECT_EQ(fetch(c.url), QString::fromLatin1(c.kinds));
        ASSERT_NE(find('D'), nullptr);
        EXPECT_EQ(find('D')->position, c.bodySize);
        EXPECT_EQ(m_server.stats().requests - before, 1) << "a body too large is not tried again";
    }
    // An installer of that size is a file like any other.
    m_grabber.setOutputMode(omFile);
    EXPECT_EQ(fetch(m_server.url("over.bin")), QStringLiteral("CPDS"));
    EXPECT_EQ(find('D')->position, limit + 1);
}

TEST_F(GrabberTest, TheDownloadsFileIsGoneAfterSuccessFailureAndCancel) {
    m_grabber.setOutputMode(omFile);
    // Left by an earlier run: removed when it is older than a day, kept while it may still be written.
    const QString stale = m_temp.filePath(QStringLiteral("download-old123.part"));
    const QString recent = m_temp.filePath(QStringLiteral("download-new123.part"));
    for (const QString& name : {stale, recent}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
    }
    {
        // Opened again once the QFile that wrote it is closed, so that a late flush cannot bring
        // the modification time back to now.
        QFile file(stale);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    }
    const QStringList recentOnly{QStringLiteral("download-new123.part")};

    bool sawFile = false;
    auto done = m_grabber.OnDoneStream;
    m_grabber.OnDoneStream = [&](QObject* sender, QIODevice* stream, qint64 size, const QString& url,
                                 int http) {
        sawFile = qobject_cast<TempDownloadFile*>(stream) &&
                  QFile::exists(qobject_cast<QFile*>(stream)->fileName());
        done(sender, stream, size, url, http);
    };
    EXPECT_EQ(fetch(m_server.url("file.bin")), QStringLiteral("CPDS"));
    EXPECT_TRUE(sawFile);
    EXPECT_EQ(tempFiles(), recentOnly);

    EXPECT_EQ(fetch(m_server.url("misbehave/close-mid/file.bin")), QStringLiteral("CP0DS"));
    EXPECT_EQ(tempFiles(), recentOnly);

    m_grabber.setStallTimeout(std::chrono::seconds(60));
    m_log.clear();
    m_grabber.setUrl(m_server.url("misbehave/stall/file.bin"));
    m_grabber.Start();
    ASSERT_TRUE(runUntil([this] { return find('P') != nullptr; }));
    // The folder is read right after Stop(), without running the loop, so the partial file must be
    // gone by the time Stop() returns.
    m_grabber.Stop();
    EXPECT_EQ(tempFiles(), recentOnly);
}

// Lists and pictures fetched first leave the scan for old partial files to the first installer.
TEST_F(GrabberTest, AnEarlierFileIsRemovedByTheFirstFileDownloadAfterListsAndPictures) {
    // Old files of the same age: only the downloads' own name is removed.
    const QString stale = m_temp.filePath(QStringLiteral("download-old456.part"));
    // Each misses one half of the pattern: the first has the prefix but not the suffix .part, the
    // second the suffix but not the prefix.
    const QStringList others = {m_temp.filePath(QStringLiteral("download-old456.txt")),
                                m_temp.filePath(QStringLiteral("notes.part"))};
    const QStringList all = QStringList(others) << stale;
    for (const QString& name : all) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("partial"), 7);
        file.close(); // written before its time is set back
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(fetch(m_server.url("file.bin")), QStringLiteral("CPDS"));
    m_grabber.setOutputMode(omFile);
    EXPECT_EQ(fetch(m_server.url("file.bin")), QStringLiteral("CPDS"));
    EXPECT_FALSE(QFile::exists(stale));
    for (const QString& name : others)
        EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
}

TEST_F(GrabberTest, OneConnectionServesDownloadAfterDownload) {
    writeFile(QStringLiteral("small.bin"), pattern(2000));
    for (const char* path : {"file.bin", "small.bin", "missing.bin", "file.bin"}) {
        SCOPED_TRACE(path);
        fetch(m_server.url(QString::fromLatin1(path)));
        EXPECT_NE(find('D'), nullptr);
    }
    const test::TestHttpServer::Stats stats = m_server.stats();
    EXPECT_EQ(stats.requests, 4);
    EXPECT_EQ(stats.connections, 1);
}

TEST_F(GrabberTest, ListsAndInstallersEachKeepTheirConnectionWhenTheyAlternate) {
    // Installers are fetched on the worker, lists and pictures where the grabber lives: one handle serves
    // both, and each side keeps its own connection.
    writeFile(QStringLiteral("small.bin"), pattern(2000));
    const struct {
        const char* path;
        TOutputMode mode;
    } downloads[] = {{"file.bin", omStream}, {"small.bin", omFile},     {"small.bin", omStream},
                     {"file.bin", omFile},   {"missing.bin", omStream}, {"file.bin", omStream}};
    for (const auto& download : downloads) {
        SCOPED_TRACE(std::string(download.path) + (download.mode == omFile ? " into a file" : " in memory"));
        m_grabber.setOutputMode(download.mode);
        EXPECT_EQ(fetch(m_server.url(QString::fromLatin1(download.path))), QStringLiteral("CPDS"));
    }
    const test::TestHttpServer::Stats stats = m_server.stats();
    // Two connections for six requests; opening a new one at each change of side would give five.
    EXPECT_EQ(stats.requests, 6);
    EXPECT_EQ(stats.connections, 2);
}

TEST_F(GrabberTest, StopAfterExitStillEndsTheDownload) {
    // As at a signal: exit() has told every event loop to end, then the window's end stops the grabber,
    // once from a plain call and once from inside a handler the worker waits for.
    m_grabber.setStallTimeout(std::chrono::seconds(60));
    // A copy of the fixture's handler, which still does the logging and is put back at the end,
    // because the handler set in the loop refers to variables of its round.
    const auto progress = m_grabber.OnProgress;
    for (bool fromHandler : {false, true}) {
        SCOPED_TRACE(fromHandler ? "from inside the progress handler" : "from the loop");
        m_log.clear();
        TJvGrabberStatus afterStop = gsConnecting;
        QString seenByStop;
        auto stopAfterExit = [&] {
            // After exit() a nested event loop on this thread returns at once, so Stop() cannot
            // count on one to wait for the worker.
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
            // exit() has an effect only on a loop that runs, so the call is queued and takes place
            // inside the exec() below.
            QTimer::singleShot(0, qApp, stopAfterExit);
        }
        QCoreApplication::exec();
        EXPECT_EQ(afterStop, gsStopped);
        // Taken as Stop() returned, while the next check reads the log after the loop has ended:
        // both are CPS, so S came within Stop() and nothing followed it.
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
        // Declared before the grabber, so it outlives it: the destructor still delivers the end
        // notification, which is written here.
        std::vector<char> log;
        auto grabber = std::make_unique<THttpUrlGrabber>();
        grabber->setStallTimeout(std::chrono::seconds(60));
        grabber->OnStatusChange = [&](QObject*) {
            // reset() empties the pointer before it deletes the object. An end notification sent
            // from the destructor therefore finds grabber null, and the test for null has to come
            // before Status().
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
                // Deletes the running handler together with its captures. After this only the
                // parameters and expected may be used, not m_content or c.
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

// The worker goes on while its notifications wait for the GUI thread: a stop, a cancel or the grabber's
// end that comes meanwhile drops every one queued behind it but the end notification.
TEST_F(GrabberTest, AStopDropsTheNotificationsQueuedBehindIt) {
    enum class Act { Stop, Cancel, Destroy };
    enum class At { Outside, Connecting, Progress };
    // No row has a D: by the time of the act the worker may have queued it as well, and it must be
    // dropped along with the rest of the progress.
    const struct {
        const char* name;
        Act act;
        At at;
        const char* kinds;
    } cases[] = {
        {"stop before any is handled", Act::Stop, At::Outside, "S"},
        {"stop in the connecting handler", Act::Stop, At::Connecting, "CS"},
        {"stop in the progress handler", Act::Stop, At::Progress, "CPS"},
        {"cancel in the progress handler", Act::Cancel, At::Progress, "CPS"},
        {"destruction before any is handled", Act::Destroy, At::Outside, "S"},
        {"destruction in the connecting handler", Act::Destroy, At::Connecting, "CS"},
        {"destruction in the progress handler", Act::Destroy, At::Progress, "CPS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        bool acted = false;
        TJvGrabberStatus afterStop = gsConnecting;
        auto grabber = std::make_unique<THttpUrlGrabber>();
        // Holds the GUI thread until the server has sent the body and the worker has had time to queue
        // the rest of the download; the outcome must be the same whether it has or not.
        const qint64 sentBefore = m_server.stats().bytes;
        // Waits at most 1000 * 5 ms = 5 seconds for the server to have sent 300000 bytes more,
        // then 50 ms for the worker to queue what it read. The event loop does not run meanwhile,
        // so nothing queued is handled.
        auto letWorkerRunAhead = [&] {
            for (int i = 0; i < 1000 && m_server.stats().bytes < sentBefore + m_content.size(); ++i)
                QThread::msleep(5);
            QThread::msleep(50);
        };
        auto act = [&](At at, bool& proceed) {
            // The exchange runs only if the place matches, so a handler at another place does not
            // use up the one act.
            if (at != c.at || std::exchange(acted, true))
                return;
            letWorkerRunAhead();
            switch (c.act) {
            case Act::Stop:
                grabber->Stop();
                afterStop = grabber->Status();
                break;
            case Act::Cancel:
                // Reaches the grabber only from the progress handler; elsewhere proceed is a local
                // that nothing reads, so Cancel is paired with Progress alone.
                proceed = false;
                break;
            case Act::Destroy:
                grabber.reset();
                break;
            }
        };
        grabber->OnStatusChange = [&](QObject*) {
            // Read before act(), which may destroy the grabber; a null pointer means the call
            // comes from the destructor.
            const bool connecting = grabber && grabber->Status() == gsConnecting;
            log += connecting ? 'C' : 'S';
            bool proceed = true;
            if (connecting)
                act(At::Connecting, proceed);
        };
        grabber->OnProgress = [&](QObject*, qint64 position, qint64, const QString&, bool& proceed) {
            // Not folded here: the single P in CPS means that the progress queued behind it was
            // dropped.
            log += position > 0 ? 'P' : '0';
            act(At::Progress, proceed);
        };
        grabber->OnDoneStream = [&](QObject*, QIODevice*, qint64, const QString&, int) { log += 'D'; };
        grabber->setUrl(m_server.url("file.bin"));
        grabber->Start();
        // The loop has not run since Start(), so no notification has been handled yet and S is the
        // only letter these rows expect.
        if (c.at == At::Outside) {
            bool proceed = true;
            act(At::Outside, proceed);
        }
        ASSERT_TRUE(runUntil([&] { return !grabber || grabber->Status() == gsStopped; }));
        if (c.act == Act::Stop) {
            EXPECT_EQ(afterStop, gsStopped);
        }
        runUntil([] { return false; }, 100); // nothing of it is left to arrive later
        EXPECT_EQ(log, c.kinds);
    }
}

} // namespace
} // namespace quorvel
