/*
 * Runs the download queue with a real grabber against a local test server, and at the end by
 * hand-made notifications alone. Start begins item 0 without removing it, and the grabber's
 * notifications pass through the queue to its status events. After the stop event that item leaves
 * alone if its body was delivered, while a failure or a cancel clears the whole queue. The
 * fixture's handlers record the state at each event, and a recording host collects messages and
 * imports. Downloads begin at idle moments, so tests keep an idle hook while events run.
 */
#include "download/download_schedule.h"

#include "curl_faults.h"
#include "download_test_support.h"
#include "test_http_server.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <optional>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using test::runUntil;

// The state as it is inside OnStatusStop, copied there because the queue removes items after the
// event. The address is a string of its own and so outlives its item.
struct StopSeen {
    bool abort;
    int count;
    QString item0;
    bool complete;
    bool started;
    TJvGrabberStatus status;
    friend bool operator==(const StopSeen&, const StopSeen&) = default;
};

std::ostream& operator<<(std::ostream& out, const StopSeen& s) {
    return out << "{abort " << s.abort << ", count " << s.count << ", item0 " << s.item0.toStdString()
               << ", complete " << s.complete << ", started " << s.started << ", status " << s.status << "}";
}

// The queue on a real grabber, driven as the program drives it: Start at every idle moment.
class ScheduleTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            QFile file(m_root.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("content of ") + name);
        }
        ASSERT_TRUE(m_server.isRunning()) << m_server.errorText().toStdString();
        // Long enough that the grabber's own stall limit does not end a held-back answer before a
        // test calls Stop. The retry delay below is short, so that failing downloads do not slow
        // the tests.
        m_grabber.setStallTimeout(std::chrono::seconds(60));
        m_grabber.setRetryDelays({std::chrono::milliseconds(10)});
        m_grabber.setTempFolder(m_temp.path());
        m_grabber.OnError = [this](QObject*, const QString& text) { m_errors << text; };
        m_queue.setCompletionHost(&m_host);
        m_queue.OnStatusStart = [this](THttpUrlGrabber* g) {
            EXPECT_EQ(g, &m_grabber);
            EXPECT_FALSE(m_queue.downloadStarted()) << "the previous download's progress is forgotten";
            m_started << m_queue.activeitem()->url();
        };
        // Leaves the bool reference alone, so the handler never asks for the download to end.
        m_queue.OnStatusProgress = [this](THttpUrlGrabber*, qint64, qint64, const QString&, bool&) {
            ++m_progress;
        };
        // The item that ended is still in the queue here, so Count includes it. The null check
        // covers a stop with an empty queue.
        m_queue.OnStatusStop = [this](THttpUrlGrabber* g, bool abort) {
            EXPECT_EQ(g, &m_grabber);
            const Tdownloadscheduleitem* item = m_queue.activeitem();
            m_stops.push_back({abort, m_queue.Count(), item ? item->url() : QString(),
                               m_queue.downloadComplete(), m_queue.downloadStarted(), m_grabber.Status()});
        };
    }

    void add(const QString& url, Tscheduletype type = st_config) {
        m_queue.Add(std::make_unique<Tdownloadscheduleitem>(url, type, nullptr));
    }

    // Idle moments start downloads until the queue has run empty and the grabber has stopped.
    bool runQueue() {
        test::IdleHook idle([this] { m_queue.Start(); });
        // An empty queue is not enough: the stop event comes while the grabber is still
        // gsStopping, and the next download needs it at rest.
        return runUntil([this] { return m_queue.Count() == 0 && m_grabber.Status() == gsStopped; });
    }

    // The order of these members matters: the server is given the folder's path and the queue the
    // grabber's address. Being destroyed in reverse, the queue goes before its grabber and the
    // server before its folder.
    QTemporaryDir m_root;
    QTemporaryDir m_temp;
    test::TestHttpServer m_server{m_root.path()};
    THttpUrlGrabber m_grabber;
    Tdownloadschedulelist m_queue{&m_grabber};
    test::RecordingHost m_host;
    QStringList m_started;
    QStringList m_errors;
    std::vector<StopSeen> m_stops;
    int m_progress = 0;
};

TEST_F(ScheduleTest, SuccessesLeaveOneByOneInOrder) {
    const QString a = m_server.url("a.txt"), b = m_server.url("b.txt"), c = m_server.url("c.txt");
    add(a);
    add(b);
    add(c);
    ASSERT_TRUE(runQueue());
    EXPECT_EQ(m_started, (QStringList{a, b, c}));
    // The count falls 3, 2, 1 because each item is removed only after its own stop event.
    EXPECT_EQ(m_stops, (std::vector<StopSeen>{{false, 3, a, true, true, gsStopping},
                                              {false, 2, b, true, true, gsStopping},
                                              {false, 1, c, true, true, gsStopping}}));
    EXPECT_EQ(m_host.imported, (QStringList{"content of a.txt", "content of b.txt", "content of c.txt"}));
    // At least one notification for each file; how many chunks a body comes in is not fixed.
    EXPECT_GE(m_progress, 3);
}

TEST_F(ScheduleTest, FailuresClearTheWholeQueue) {
    // The message, and on a line of its own why, ending with the address tried last.
    const auto failed = [](const QString& url, const QString& why) {
        // The test server's port is known only at run time, so the rows write HOST and it is
        // filled in here.
        const QUrl address(url);
        return QStringList{
            "Network error or file downloading error!\n" +
            QString(why).replace("HOST", address.host() + ':' + QString::number(address.port())) +
            " Address tried last: " + url};
    };
    const QString unreachable = m_server.closedPortUrl("a.txt");
    const QString truncated = m_server.url("misbehave/close-mid/a.txt");
    // 16 * 1024 * 1024 + 1 bytes, one more than the limit.
    const QString large = m_server.url("misbehave/generate/16777217");
    // A failure shows in one of two ways, never both. Either the download counts as complete and
    // the host shows a message, or it does not and OnError reports once, as for a request that
    // could not be set up or a file too large for the disk.
    const struct {
        const char* name;
        QString url;
        bool complete;
        QStringList messages;
        int errors;
        Tscheduletype type = st_config;
        test::CurlFault fault = test::CurlFault::None;
    } cases[] = {
        {"empty body",
         m_server.url("misbehave/empty/x"),
         true,
         {"Network error or file downloading error!"},
         0},
        {"unreachable", unreachable, true, failed(unreachable, "HOST refused the connection."), 0},
        {"truncated", truncated, true, failed(truncated, "The connection to HOST broke off."), 0},
        {"cannot be set up", QStringLiteral("ftp://127.0.0.1/a.txt"), false, {}, 1},
        {"list above 16 MiB", large, true, failed(large, "The answer is larger than 16 MiB."), 0},
        {"installer larger than the free space",
         m_server.url("misbehave/generate/1125899906842624"),
         false,
         {},
         1,
         st_download},
        // Set up half-way: the easy handle exists when the rest fails. No body, not even an empty one.
        {"no header list", m_server.url("a.txt"), false, {}, 1, st_config, test::CurlFault::HeaderList},
        {"refused by the multi handle",
         m_server.url("a.txt"),
         false,
         {},
         1,
         st_config,
         test::CurlFault::MultiAdd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives to the end of the row, so it covers the whole run and does not reach into the next
        // row.
        test::ScopedCurlFault fault(c.fault);
        m_stops.clear();
        m_started.clear();
        m_errors.clear();
        m_host.messages.clear();
        add(c.url, c.type);
        // Nothing is wrong with this request; it has to go unstarted because the one before it
        // failed.
        add(m_server.url("b.txt"));
        ASSERT_TRUE(runQueue());
        EXPECT_EQ(m_stops, (std::vector<StopSeen>{{true, 2, c.url, c.complete, false, gsStopping}}));
        EXPECT_EQ(m_host.messages, c.messages);
        EXPECT_EQ(m_errors.size(), c.errors);
        // The size check above does not end the test, so the list is tested before its first text
        // is read. 1125899906842624 is 2 to the power of 50, hence 1.00 PiB.
        if (c.type == st_download && !m_errors.isEmpty()) {
            EXPECT_TRUE(m_errors[0].contains(QStringLiteral("\"1125899906842624\"")) &&
                        m_errors[0].contains(QStringLiteral("1.00 PiB")))
                << m_errors[0].toStdString();
        }
        // The disk-space refusal comes after connecting; a request never set up never connects.
        EXPECT_EQ(m_started.size(), c.errors > 0 && c.type != st_download ? 0 : 1);
    }
    // Counted over all rows: a single import would mean that some b.txt was fetched after all.
    EXPECT_EQ(m_host.imports, 0);
}

TEST_F(ScheduleTest, AnErrorStatusIsAMissingFileAndOnlyItsRequestLeaves) {
    const QString page = m_server.url("misbehave/status/404/5000");
    add(page);
    add(m_server.url("b.txt"));
    ASSERT_TRUE(runQueue());
    ASSERT_EQ(m_stops.size(), 2u);
    // No abort, although the answer was 404: its page arrived in full, so the transfer counts as a
    // success. That is why b.txt is still fetched and imported.
    EXPECT_EQ(m_stops[0], (StopSeen{false, 2, page, true, true, gsStopping}));
    EXPECT_EQ(m_host.messages,
              (QStringList{"Empty or missing download file!\nThe server answered 404 Not Found. "
                           "Address tried last: " +
                               page,
                           "Configuration successfully imported."}));
    EXPECT_EQ(m_host.imported, (QStringList{"content of b.txt"}));
}

TEST_F(ScheduleTest, CancelWhileGrabbingClearsTheQueueBeforeStopReturns) {
    const QString stalled = m_server.url("misbehave/stall/a.txt");
    add(stalled);
    add(m_server.url("b.txt"));
    test::IdleHook idle([this] { m_queue.Start(); });
    // Waits until part of the body has arrived, so that Stop meets a transfer under way and not
    // one still connecting.
    ASSERT_TRUE(runUntil([this] { return m_progress > 0 && m_grabber.Status() == gsGrabbing; }));
    m_grabber.Stop();
    // No event loop runs between Stop and these checks, so the stop event and the clearing must
    // have happened inside Stop itself.
    EXPECT_EQ(m_stops, (std::vector<StopSeen>{{true, 2, stalled, false, true, gsStopping}}));
    EXPECT_EQ(m_queue.Count(), 0);
    EXPECT_EQ(m_grabber.Status(), gsStopped);
    // A cancel empties the queue as a failure does, but shows no message.
    EXPECT_TRUE(m_host.messages.isEmpty());
}

// "Configuration successfully imported." waits for OK while the body is handed over; Stop comes from
// inside that message's loop, with the program's idle start running at every idle moment. The download
// ends as the success it is, the waiting requests stay, and nothing starts while Stop waits.
TEST_F(ScheduleTest, StopDuringTheHandOverEndsOnlyThatDownload) {
    // Behaves like a modal message box: showMessage does not return until whileShown has, and the
    // text is recorded first so that the snapshot taken meanwhile contains it.
    class BoxHost : public test::RecordingHost {
    public:
        std::function<void()> whileShown;
        void showMessage(const QString& text) override {
            RecordingHost::showMessage(text);
            whileShown();
        }
    } host;
    struct Seen {
        int count = -1;
        TJvGrabberStatus status = gsConnecting;
        QStringList started;
        std::size_t stops = 0;
        QStringList messages;
    };
    std::optional<Seen> seen;
    host.whileShown = [&] {
        // A later message must neither open another loop nor overwrite the snapshot.
        if (seen)
            return;
        QEventLoop box;
        // The 20 ms give the idle hook time to call Start while the message is up. With the box as
        // context, the callback is dropped if the box is gone first.
        QTimer::singleShot(20, &box, [&] {
            m_grabber.Stop();
            // Taken before the box closes, since the checks are about the moment Stop returns and
            // not about what follows.
            seen = Seen{m_queue.Count(), m_grabber.Status(), m_started, m_stops.size(), host.messages};
            box.quit();
        });
        box.exec();
    };
    m_queue.setCompletionHost(&host);
    const QString a = m_server.url("a.txt");
    add(a);
    add(m_server.url("b.txt"));
    add(m_server.url("c.txt"));
    test::IdleHook idle([this] { m_queue.Start(); });
    ASSERT_TRUE(runUntil([&] { return seen.has_value(); }));
    // a.txt has left, b.txt and c.txt stay. The stop event checked below came before the removal
    // and so saw 3.
    EXPECT_EQ(seen->count, 2);
    EXPECT_EQ(seen->status, gsStopped);
    EXPECT_EQ(seen->started, QStringList{a});
    EXPECT_EQ(seen->stops, 1u);
    EXPECT_EQ(m_stops.front(), (StopSeen{false, 3, a, true, true, gsStopping}));
    EXPECT_EQ(seen->messages, QStringList{"Configuration successfully imported."});
    // The host is local to this test, while the queue belongs to the fixture and outlives it.
    m_queue.setCompletionHost(&m_host);
}

TEST_F(ScheduleTest, StartWaitsForTheGrabberAndForRequests) {
    m_queue.Start();
    EXPECT_EQ(m_grabber.Status(), gsStopped);
    // The condition never holds, so this only lets events run until the time is up, in case Start
    // had begun something after all.
    runUntil([] { return false; }, 50);
    EXPECT_TRUE(m_started.isEmpty());

    const QString a = m_server.url("a.txt");
    add(m_server.url("misbehave/trickle/a.txt"));
    add(a);
    m_queue.Start();
    EXPECT_EQ(m_queue.Count(), 2) << "item 0 stays while it is downloaded";
    // However often Start runs while the grabber is busy, nothing else is started.
    std::vector<TJvGrabberStatus> busy;
    // Takes the place of the fixture's handler, so m_progress does not count here. Start is called
    // from inside a notification, and the grabber's address must still be that of the active item.
    m_queue.OnStatusProgress = [&](THttpUrlGrabber*, qint64, qint64, const QString&, bool&) {
        busy.push_back(m_grabber.Status());
        m_queue.Start();
        EXPECT_EQ(m_grabber.url(), m_queue.activeitem()->url());
    };
    m_queue.Start();
    EXPECT_EQ(m_grabber.url(), m_server.url("misbehave/trickle/a.txt"));
    ASSERT_TRUE(runQueue());
    EXPECT_EQ(m_started, (QStringList{m_server.url("misbehave/trickle/a.txt"), a}));
    // Without a single notification, the checks in the handler would never have run.
    EXPECT_FALSE(busy.empty());
}

TEST_F(ScheduleTest, TheSameAddressQueuedTwiceIsFetchedTwice) {
    const QString a = m_server.url("a.txt");
    add(a);
    m_queue.Start();
    // The first download is under way when its address is added again, so the second request must
    // be neither merged with it nor removed along with it.
    ASSERT_TRUE(runUntil([this] { return !m_started.isEmpty(); }));
    add(a);
    ASSERT_TRUE(runQueue());
    EXPECT_EQ(m_started, (QStringList{a, a}));
    EXPECT_EQ(m_host.imports, 2);
}

// A file is tried at the same path under the later server addresses; what was asked over TLS never falls back
// to a clear one, which an attacker on the way could answer (or finish, through a range request).
TEST(ScheduleMirrors, AnHttpsAddressIsTriedOnlyAtHttpsMirrors) {
    // Order counts, as only bases after the matching one are candidates. For http b.example both c
    // and d follow; for https a.example only c is left, because b and d are clear. The upper-case
    // scheme is recognised and kept as written. An address under none of the bases has no mirrors.
    const QStringList mixed{"https://a.example/", "http://b.example/", "HTTPS://c.example/",
                            "http://d.example/"};
    const struct {
        const char* url;
        QStringList mirrors;
    } cases[] = {
        {"https://a.example/setup/x.exe", {"HTTPS://c.example/setup/x.exe"}},
        {"http://b.example/setup/x.exe", {"HTTPS://c.example/setup/x.exe", "http://d.example/setup/x.exe"}},
        {"HTTPS://c.example/pics/x.jpg", {}},
        {"http://d.example/x", {}},
        {"https://elsewhere.example/x", {}},
    };
    THttpUrlGrabber grabber;
    Tdownloadschedulelist queue(&grabber);
    queue.setServerBases(mixed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(queue.mirrorsOf(QString::fromLatin1(c.url)), c.mirrors);
    }
}

// The queue's reactions to notifications as such, without a download.
TEST(ScheduleReactions, FlagsAndEndHandling) {
    THttpUrlGrabber grabber;
    Tdownloadschedulelist queue(&grabber);
    std::vector<std::pair<bool, int>> stops;
    queue.OnStatusStop = [&](THttpUrlGrabber*, bool abort) { stops.emplace_back(abort, queue.Count()); };
    bool proceed = true;

    EXPECT_EQ(queue.GetItem(-1), nullptr);
    EXPECT_EQ(queue.GetItem(0), nullptr);
    EXPECT_EQ(queue.activeitem(), nullptr);
    queue.StatusChange(nullptr); // stopped, empty queue: the stop event still comes
    EXPECT_EQ(stops, (std::vector<std::pair<bool, int>>{{true, 0}}));

    // A positive byte count marks the download as started. Zero clears the mark again, and -1 does
    // not set it.
    queue.Progress(nullptr, 5, 0, {}, proceed);
    EXPECT_TRUE(queue.downloadStarted());
    queue.Progress(nullptr, 0, 0, {}, proceed);
    EXPECT_FALSE(queue.downloadStarted());
    queue.Progress(nullptr, -1, 0, {}, proceed);
    EXPECT_FALSE(queue.downloadStarted());

    for (const char* url : {"u0", "u1", "u2"}) {
        const int index = queue.Add(std::make_unique<Tdownloadscheduleitem>(url, st_icon, nullptr));
        EXPECT_EQ(index + 1, queue.Count());
    }
    // Index 3 equals the count and is already out of range: SetItem ignores it and does not
    // append.
    queue.SetItem(3, std::make_unique<Tdownloadscheduleitem>("x", st_config, nullptr));
    queue.SetItem(-1, std::make_unique<Tdownloadscheduleitem>("x", st_config, nullptr));
    queue.SetItem(1, std::make_unique<Tdownloadscheduleitem>("v1", st_download, nullptr));
    EXPECT_EQ(queue.GetItem(3), nullptr);
    EXPECT_EQ(queue.GetItem(1)->url(), "v1");
    EXPECT_EQ(queue.GetItem(1)->scheduletype(), st_download);

    // A body handed over with data: only item 0 leaves.
    queue.Progress(nullptr, 5, 0, {}, proceed);
    // This call and the later DoneStream are the same, with no stream and size 0. The progress
    // before them makes the difference: 5 bytes were seen here, so the download ends as a success.
    queue.DoneStream(nullptr, nullptr, 0, {}, 0);
    queue.StatusChange(nullptr);
    EXPECT_EQ(stops.back(), std::make_pair(false, 3));
    ASSERT_EQ(queue.Count(), 2);
    EXPECT_EQ(queue.GetItem(0)->url(), "v1");
    EXPECT_EQ(queue.GetItem(1)->url(), "u2");

    // A body, but no chunk with data since it began: everything goes.
    queue.Progress(nullptr, 0, 0, {}, proceed);
    queue.DoneStream(nullptr, nullptr, 0, {}, 0);
    queue.StatusChange(nullptr);
    // The progress of zero had cleared the mark, so the same call now ends in an abort and both
    // remaining items go.
    EXPECT_EQ(stops.back(), std::make_pair(true, 2));
    EXPECT_EQ(queue.Count(), 0);
}

} // namespace
} // namespace quorvel
