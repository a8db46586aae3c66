/*
 * Tests how the updater decides when to look for new versions on its own, and what the user sees
 * of it. The first tests drive an AutoCheckSchedule alone, with a clock and a random source passed
 * in as functions, so days pass by changing a number. The later ones build a whole TForm1 on the
 * AutoCheckTest fixture: settings go into the registry and a list file goes behind a local HTTP
 * server. The window is then made, and its status texts, announcements, prompts and tool tip are
 * compared. Settings must be written before the window is made, and the window destroyed before
 * its saved values are read back.
 */
#include "ui_test_support.h"

#include "download/download_schedule.h"
#include "download/http_url_grabber.h"
#include "model/appbuttonlist.h"
#include "model/config_list.h"
#include "model/module_record.h"
#include "platform/registry.h"
#include "test_http_server.h"
#include "ui/auto_check_schedule.h"
#include "ui/auto_update_check.h"
#include "ui/options_form.h"
#include "ui/quiet_update_check.h"
#include "ui/update_notice.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <random>
#include <set>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString DemoDir = QStringLiteral(QUORVEL_DEMO_DIR);
constexpr qint64 Now = 1765870000; // a Tuesday in December 2025
constexpr qint64 Day = AutoCheckSchedule::Day;
constexpr qint64 Hour = 60 * 60;

// 1765870000 is 20438 whole days of 86400 seconds plus 26800, which is the 26800 seconds of
// 07:26:40. Expected waits build on it: a moment at 09:00 is 32400 - 26800 = 5600 seconds ahead.
constexpr qint64 NowInDay = Now % Day; // 07:26:40 UTC

// Each row fixes the clock at Now and gives the wait expected for one combination of last check
// and daily moment. Waits to tomorrow's moment are Day - NowInDay plus the offset: for 09:00 that
// is 86400 - 26800 + 32400 = 92000 seconds.
TEST(AutoCheckScheduleTest, WhenTheCheckIsDue) {
    struct Case {
        const char* what;
        bool enabled;
        qint64 lastCheck;
        qint64 offset;   // the installation's own moment
        qint64 untilDue; // -1: switched off
        // Differs from lastCheck only in the row with the clock set back: a last check lying in
        // the future is pulled back to Now, or the next check would be a year away.
        qint64 lastCheckAfter;
    };
    // Seen from 07:26:40, nine o'clock is still to come today and six o'clock has passed, so the
    // two offsets cover both sides of the daily moment.
    const qint64 nine = 9 * Hour, six = 6 * Hour;
    const qint64 draw = 1234; // a missed moment is made up this long after it is noticed
    const std::vector<Case> cases = {
        {"never checked", true, 0, nine, 0, 0},
        {"a week ago", true, Now - 7 * Day, nine, 0, Now - 7 * Day},
        {"a day ago, its moment later today", true, Now - Day, nine, nine - NowInDay, Now - Day},
        {"a day ago, its moment passed while off", true, Now - Day, six, draw, Now - Day},
        {"a day ago, its moment a few seconds ago", true, Now - Day, NowInDay - 30, 0, Now - Day},
        {"an hour ago: not again before half a day", true, Now - Hour, nine, Day - NowInDay + nine,
         Now - Hour},
        {"just now", true, Now, six, Day - NowInDay + six, Now},
        {"clock set back by a year", true, Now + 365 * Day, six, Day - NowInDay + six, Now},
        {"switched off, never checked", false, 0, nine, -1, 0},
        {"switched off, long ago", false, Now - 30 * Day, nine, -1, Now - 30 * Day},
    };
    // In the row checked an hour ago, today's 09:00 is less than half a day after that check, so
    // the wait goes on to 09:00 tomorrow. A moment 30 seconds past still counts as met and gives
    // 0, while one 5200 seconds past counts as missed and gets the drawn delay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoCheckSchedule schedule([] { return Now; },
                                   [&](qint64 bound) {
                                       // The draw for a missed moment is the only one allowed
                                       // here; a draw with another bound would fail the row.
                                       EXPECT_EQ(bound, AutoCheckSchedule::StartWindow);
                                       return draw;
                                   });
        QSignalSpy due(&schedule, &AutoCheckSchedule::due);
        schedule.setOffset(c.offset);
        schedule.setLastCheck(c.lastCheck);
        schedule.setEnabled(c.enabled);
        EXPECT_EQ(schedule.secondsUntilDue(), c.untilDue);
        // Asking again must not draw again, or the made-up moment would move with each question
        // and might never be reached.
        EXPECT_EQ(schedule.secondsUntilDue(), c.untilDue) << "a made-up moment is drawn once";
        EXPECT_EQ(schedule.lastCheck(), c.lastCheckAfter);
        EXPECT_EQ(schedule.timer().isActive(), c.enabled);
        // A schedule that is switched off answers -1, which gives no meaningful interval, so the
        // interval is compared only for enabled rows.
        if (c.enabled) {
            // The schedule counts in seconds and QTimer in milliseconds. A wait of 5600 seconds is
            // longer than the longest sleep, so the timer wakes earlier and the wait is worked out
            // afresh.
            EXPECT_EQ(schedule.timer().interval(),
                      1000 * std::min(c.untilDue, AutoCheckSchedule::LongestSleep))
                << "the timer sleeps at most an hour";
        }
        // Called directly, so the test need not wait for the timer. A wake before the moment emits
        // nothing, and neither does one while switched off, where the wait is -1 and not 0.
        schedule.wake();
        EXPECT_EQ(due.size(), c.untilDue == 0 ? 1 : 0);
    }
}

// First feeds drawOffset fixed values, two of them outside the range a generator should keep to,
// then samples the generator used when none is passed.
TEST(AutoCheckScheduleTest, OffsetsAreDrawnOverTheWholeDay) {
    // Day and -5 lie outside 0 to Day - 1. The offset must still fall within the day, since the
    // schedule adds it to the start of a day.
    for (const qint64 drawn : {qint64(0), Day - 1, Day, qint64(-5)}) {
        const qint64 offset = AutoCheckSchedule::drawOffset([&](qint64 bound) {
            EXPECT_EQ(bound, Day);
            return drawn;
        });
        EXPECT_GE(offset, 0);
        EXPECT_LT(offset, Day);
    }
    // The system's generator: a thousand installations do not share a handful of moments, and every hour of
    // the day has some. (By chance alone a thousand draws from a day's seconds share about six: the bounds
    // leave room for that, never for a generator that repeats itself or keeps to part of the day.)
    std::set<qint64> offsets;
    // With a thousand draws each hour expects about 42, so an hour left empty points to the
    // generator and not to chance.
    std::set<qint64> hours;
    for (int i = 0; i < 1000; ++i) {
        const qint64 offset = AutoCheckSchedule::drawOffset({});
        offsets.insert(offset);
        hours.insert(offset / 3600);
    }
    // Up to 49 repeats are allowed, well above the six or so that chance brings.
    EXPECT_GT(offsets.size(), 950u);
    EXPECT_EQ(hours.size(), 24u);
    // The set is sorted, so its last element is the largest offset and this one comparison covers
    // all thousand.
    EXPECT_LT(*offsets.rbegin(), Day);
}

// Measures the share of simulated installations that get an offer and compares it with the
// percentage in the list, once with a seeded engine and once with the system's generator.
TEST(AutoCheckScheduleTest, ARolloutReachesItsShareOfInstallations) {
    // Ten thousand installations, each drawing its bucket once, as a first start does; an automatic check
    // offers the update to those whose bucket lies under the list's share.
    const auto shareOffered = [](const QString& cell, const AutoCheckSchedule::Random& random) {
        int offered = 0;
        for (int installation = 0; installation < 10000; ++installation)
            offered += rolloutOffers(AutoCheckSchedule::drawRolloutBucket(random), readRollout(cell)) ? 1 : 0;
        // Out of 10000 installations, each hundred offers make one percent: 2500 offers give 25.0.
        return offered / 100.0;
    };
    // The fixed seed makes the seeded half repeat exactly from run to run, which is why it can
    // keep to a tolerance of one percent. The engine is shared by all percentages, so each
    // continues the sequence where the last one stopped.
    std::mt19937_64 engine(20261218);
    const AutoCheckSchedule::Random seeded = [&engine](qint64 bound) {
        // The upper limit of uniform_int_distribution is inclusive, while a draw must stay below
        // its bound, hence bound - 1.
        return std::uniform_int_distribution<qint64>(0, bound - 1)(engine);
    };
    for (const double percent : {0.0, 1.0, 5.0, 12.5, 25.0, 50.0, 90.0, 100.0}) {
        // The share goes in as the text of a list cell, so readRollout is tested along with the
        // draw, fractions such as 12.5 included.
        const QString cell = QString::number(percent);
        SCOPED_TRACE(cell.toStdString());
        EXPECT_NEAR(shareOffered(cell, seeded), percent, 1.0);
        // The system's generator, as installations draw: its chance spread over 10,000 draws is at most half
        // a percent, so three leave no room for chance to fail the test, only for a skewed draw.
        EXPECT_NEAR(shareOffered(cell, {}), percent, 3.0);
    }
}

// Follows one schedule through its life: the daily moment, a run of failures, Retry-After, a
// success, a missed moment, a week's gap and switching off. The steps build on each other through
// now, next and the failure count, so their order matters.
TEST(AutoCheckScheduleTest, RunsAtItsMomentBacksOffWithJitterAndHonoursRetryAfter) {
    qint64 now = Now;
    std::vector<qint64> bounds;
    qint64 next = 0; // what the next draw gives
    AutoCheckSchedule schedule([&now] { return now; },
                               [&](qint64 bound) {
                                   bounds.push_back(bound);
                                   // Keeps the scripted value valid for whichever bound is asked:
                                   // with next at 20000, a bound of four hours (14400) gives
                                   // 14399.
                                   return std::min(next, bound - 1);
                               });
    QSignalSpy due(&schedule, &AutoCheckSchedule::due);
    schedule.setOffset(9 * Hour);
    schedule.setLastCheck(Now - Day);
    schedule.setEnabled(true);
    EXPECT_EQ(schedule.secondsUntilDue(), 9 * Hour - NowInDay);

    // Moves the clock 5600 seconds to exactly 09:00, where the wait reaches 0 and wake() emits
    // due.
    now += 9 * Hour - NowInDay;
    schedule.wake();
    ASSERT_EQ(due.size(), 1);
    EXPECT_EQ(schedule.secondsUntilDue(), AutoCheckSchedule::AttemptTime)
        << "no second attempt while the first may still run";

    // Failures: each retry waits a random time up to a bound that doubles, up to 8 hours, a minute at least.
    const std::vector<std::pair<qint64, qint64>> draws = {{0, 60},        {5000, 5000},   {14399, 14399},
                                                          {20000, 20000}, {28799, 28799}, {28799, 28799}};
    // The first draw of 0 is raised to the minimum of 60 seconds; the others are taken as they
    // are. The clock then moves by exactly the wait, so each wake() starts the next attempt and
    // the loop adds one due signal per failure.
    for (const auto& [drawn, wait] : draws) {
        next = drawn;
        schedule.attemptFailed(-1);
        EXPECT_EQ(schedule.secondsUntilDue(), wait);
        now += wait;
        schedule.wake();
    }
    // Every draw counts here: the fourth is the make-up moment's window (4 hours), drawn once the failures
    // have carried the check past its own moment.
    EXPECT_EQ(bounds,
              (std::vector<qint64>{Hour, 2 * Hour, 4 * Hour, 4 * Hour, 8 * Hour, 8 * Hour, 8 * Hour}));
    // One signal came from the daily moment and six from the retries, seven in all.
    EXPECT_EQ(due.size(), 1 + int(draws.size()));
    EXPECT_EQ(schedule.failures(), int(draws.size()));

    // Retry-After: never sooner than the server asked, never later than a day.
    next = 100;
    // The wait is the longer of the drawn backoff and the server's wish: the draw of 100 seconds
    // loses to two hours here, and further down seven hours win over 10 seconds.
    schedule.attemptFailed(2 * Hour);
    EXPECT_EQ(schedule.secondsUntilDue(), 2 * Hour);
    schedule.attemptFailed(30 * Day);
    EXPECT_EQ(schedule.secondsUntilDue(), Day);
    // Seven hours lie under the eight hour bound the backoff has reached, so the draw passes
    // through unchanged.
    next = 7 * Hour;
    schedule.attemptFailed(10);
    EXPECT_EQ(schedule.secondsUntilDue(), 7 * Hour) << "a shorter Retry-After does not cut the backoff";

    // A success forgets the failures: the next check is at its own moment, at least half a day on.
    schedule.setLastCheck(now);
    EXPECT_EQ(schedule.failures(), 0);
    // The failures moved the clock 97057 seconds on from 09:00, to 11:57:37 the next day. The
    // following 09:00 is 75743 seconds away, more than half a day, so it is not skipped.
    const qint64 until = schedule.secondsUntilDue();
    EXPECT_GE(until, Day / 2);
    EXPECT_LT(until, Day / 2 + Day);
    // Adding the wait to the clock and taking the time of day shows that the check is back at its
    // 09:00 moment and no longer at one set by a failure.
    EXPECT_EQ((now + until) % Day, 9 * Hour);

    // The machine slept over its moment: made up at a random moment within four hours of waking.
    now += 3 * Day;
    next = 3000;
    // Drops the bounds drawn during the failures, so that the comparison below sees this wake's
    // draw alone.
    bounds.clear();
    schedule.wake();
    EXPECT_EQ(bounds, std::vector<qint64>{AutoCheckSchedule::StartWindow});
    EXPECT_EQ(schedule.secondsUntilDue(), 3000);
    // 1000 of the 3000 seconds pass, so 2000 must be left; a fresh draw would give 3000 again.
    now += 1000;
    schedule.wake();
    EXPECT_EQ(schedule.secondsUntilDue(), 2000) << "drawn once";
    now += 2000;
    const int before = int(due.size());
    schedule.wake();
    EXPECT_EQ(due.size(), before + 1);

    // A week without a check: at once.
    schedule.setLastCheck(now);
    // Seven days since the last check skip the random delay that the three day gap got, so a
    // single wake() is enough to emit due.
    now += 7 * Day;
    schedule.wake();
    EXPECT_EQ(due.size(), before + 2);

    schedule.setEnabled(false);
    EXPECT_FALSE(schedule.timer().isActive());
    now += 30 * Day;
    // Even with a month gone by, a schedule that is switched off emits nothing when woken.
    schedule.wake();
    EXPECT_EQ(due.size(), before + 2);
}

// The column titles for the cells row() writes. A list with a rollout column needs its own header,
// as in the staged rollout test.
QByteArray listHeader() {
    return "| Application: | Version: | Icon file: | Download file: | Registry key: | SHA-256: |\r\n";
}

// Builds one list line in the column order of listHeader(), with the icon and SHA-256 cells left
// empty. The key must match one given to registerModule() for the entry to count as an installed
// module.
QByteArray row(const char* name, const char* version, const char* key) {
    return QByteArray("| ") + name + " | " + version + " |  | setup/x.exe | " + key + " |  |\r\n";
}

// Gives each test two installed modules, a list to serve and a window whose texts are recorded. A
// test saves its settings first, then calls serve(), or start() when it needs another address.
// Members are destroyed in reverse order, so the window goes before the server it talks to and the
// fixture whose services it was given.
class AutoCheckTest : public ::testing::Test {
protected:
    ScopedTestHome home;
    WindowFixture fixture;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<TForm1> window;
    QStringList statusTexts;
    QStringList announced;
    // The window's clock reads this member at each call, so a test moves time for a running window
    // by adding to it.
    qint64 now = Now;

    // The installed versions decide what the lists mean: Hub 2 or 3 and Scout 9.9 or 10 are
    // updates, while Hub 1 is what is already there.
    void SetUp() override {
        registerModule("Quorvel\\QuorvelHub\\", DemoDir + "/pe/hub.exe");     // 1.0
        registerModule("Quorvel\\QuorvelScout\\", DemoDir + "/pe/scout.exe"); // 2.1.0.3
    }

    // Records an installed program by writing the path of its file as the Path value of its key. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void registerModule(const QString& key, const QString& path) {
        auto registry = platform::openCurrentUserRegistry();
        auto handle = registry->openKey((QStringLiteral("Software\\") + key).toStdU16String(),
                                        platform::RegAccess::Write, true);
        ASSERT_TRUE(handle && handle->writeString(u"Path", path.toStdU16String()));
    }

    // Writes the switch as a number and the last check as decimal text, the forms the window also
    // saves them in. The window takes both over when it is made, so this has to come before
    // start().
    void saveAutoCheck(int on, const QString& lastCheck) {
        auto registry = platform::openCurrentUserRegistry();
        auto key = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\",
                                     platform::RegAccess::Write, true);
        ASSERT_TRUE(key && key->writeDWord(u"AutoCheck", std::uint32_t(on)) &&
                    key->writeString(u"LastCheck", lastCheck.toStdU16String()));
    }

    // Writes the list to the place below the web root where the updater asks for it, and returns
    // that root for the server. Truncating lets a test replace the list while the server runs; the
    // file is closed on return, so the next request gets the new content whole.
    QString writeList(const QByteArray& rows) {
        const QString root = home.path("www");
        QDir().mkpath(root + "/quorvelupdater");
        QFile list(root + "/quorvelupdater/Quorvel.txt");
        EXPECT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        list.write(listHeader() + rows);
        return root;
    }

    // Makes the window for one or more server addresses, separated by line breaks and tried in
    // that order. The environment variable is set only while the window is being made, so it does
    // not carry over into other tests.
    void start(const QString& serverUrl) {
        qputenv("QUORVEL_SERVER_URL", serverUrl.toUtf8());
        TForm1Services services = fixture.services();
        services.clock = [this] { return now; };
        window = std::make_unique<TForm1>(std::move(services), QStringList{});
        window->setDialogs(nullptr, new Toptionsform(window.get()));
        qunsetenv("QUORVEL_SERVER_URL");
        // Both connections have the window as their context object, so they end with it and each
        // new window is connected afresh. Texts shown while the window was being constructed are
        // not recorded.
        QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                         [this](const QString& text) { statusTexts.append(text); });
        QObject::connect(&window->autoCheck()->notice(), &UpdateNotice::announced, window.get(),
                         [this](const QString& text) { announced.append(text); });
    }

    void serve(const QByteArray& rows) {
        server = std::make_unique<TestHttpServer>(writeList(rows));
        ASSERT_TRUE(server->isRunning()) << server->errorText().toStdString();
        start(server->url());
    }

    // Both halves are needed: the grabber can be stopped while a download still waits in the
    // queue, and the queue can be empty while the grabber is at work.
    bool idle() const { return window->grabber().Status() == gsStopped && window->schedule().Count() == 0; }

    // Runs one quiet check to its end, the way the schedule starts it.
    void quietCheck() {
        // The count taken beforehand makes the wait depend on a text from this check; texts left
        // from an earlier one would otherwise satisfy it.
        const int before = statusTexts.size();
        window->autoCheck()->quietCheck().start();
        ASSERT_TRUE(waitUntil([&] { return statusTexts.size() > before && idle(); }));
        settle(); // the outcome is told after the queue's own stop handling
    }

    QString trayToolTip() const { return window->trayIcon()->toolTip(); }
    // Counts connection attempts since statusTexts was last cleared. With a single server address
    // that is the number of list downloads; with mirrors, each one tried adds its own text.
    int listDownloads() const { return int(statusTexts.filter("Connecting to").size()); }
};

// The last check two days back makes the check due as soon as the window is made, so nothing here
// starts the first one. The list then changes step by step to show what counts as news.
TEST_F(AutoCheckTest, DueAtStartChecksQuietlyAndNamesNewUpdatesOnce) {
    saveAutoCheck(1, QString::number(Now - 2 * Day));
    serve(row("Quorvel Hub", "2", "Quorvel\\QuorvelHub\\") +
          row("Quorvel Scout", "9.9", "Quorvel\\QuorvelScout\\"));
    EXPECT_TRUE(window->autoCheck()->enabled());
    EXPECT_EQ(window->autoCheck()->settings().lastCheck, Now - 2 * Day);

    ASSERT_TRUE(waitUntil([&] { return !announced.isEmpty() && idle(); }));
    EXPECT_EQ(announced, QStringList{"Updates available: Quorvel Hub 2, Quorvel Scout 9.9"});
    EXPECT_TRUE(fixture.prompts->messages.isEmpty()) << fixture.prompts->messages.join('|').toStdString();
    EXPECT_EQ(window->applist().IndexOf("Quorvel Hub")->appstate(), as_outofdate);
    EXPECT_EQ(window->autoCheck()->settings().lastCheck, Now);
    // Midnight is 86400 - 26800 = 59600 seconds off, a little over 16 hours, so the coming one is
    // already far enough away.
    EXPECT_EQ(window->autoCheck()->schedule().secondsUntilDue(), Day - NowInDay)
        << "its own moment (midnight here), at least half a day on";
    EXPECT_TRUE(trayToolTip().contains("\n2 updates available\nlast check: ")) << trayToolTip().toStdString();
    EXPECT_EQ(window->windowTitle(), "Quorvel Updater") << "with a tray the title stays as it is";

    // The same list again: nothing has become out of date since.
    now += Day;
    quietCheck();
    EXPECT_EQ(announced.size(), 1);

    // A newer Hub is news again; the Scout is not.
    writeList(row("Quorvel Hub", "3", "Quorvel\\QuorvelHub\\") +
              row("Quorvel Scout", "9.9", "Quorvel\\QuorvelScout\\"));
    quietCheck();
    EXPECT_EQ(announced.mid(1), QStringList{"Updates available: Quorvel Hub 3"});

    // Modules on the ignore list are neither named nor counted.
    window->applist().IndexOf("Quorvel Scout")->setHidden(true);
    // Scout 10 is newer than the 9.9 announced before, so only the ignore list can keep it out of
    // the message and the count.
    writeList(row("Quorvel Hub", "3", "Quorvel\\QuorvelHub\\") +
              row("Quorvel Scout", "10", "Quorvel\\QuorvelScout\\"));
    quietCheck();
    EXPECT_EQ(announced.size(), 2);
    EXPECT_TRUE(trayToolTip().contains("\n1 update available\n")) << trayToolTip().toStdString();

    // The list now names Hub in its installed version and Scout not at all, which leaves no update
    // to count.
    writeList(row("Quorvel Hub", "1", "Quorvel\\QuorvelHub\\"));
    quietCheck();
    EXPECT_TRUE(trayToolTip().contains("\nall up to date\n")) << trayToolTip().toStdString();
    EXPECT_TRUE(fixture.prompts->messages.isEmpty());

    // Saved at the end of the run.
    window.reset();
    auto registry = platform::openCurrentUserRegistry();
    auto key = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\", platform::RegAccess::Read);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readValue(u"AutoCheck")->dword, 1u);
    EXPECT_EQ(QString::fromStdU16String(key->readValue(u"LastCheck")->text), QString::number(now));
    ASSERT_TRUE(key->readValue(u"CheckOffset"));
    EXPECT_EQ(key->readValue(u"CheckOffset")->dword, 0u) << "the moment drawn at the first start is kept";
}

// The stored moment is 09:00 and the last check was an hour ago, so the window starts with a known
// wait of 92000 seconds, which the failure then replaces.
TEST_F(AutoCheckTest, TheOwnMomentIsKeptAndAFailureBacksOffAsTheServerAsks) {
    saveAutoCheck(1, QString::number(Now - Hour));
    {
        auto registry = platform::openCurrentUserRegistry();
        auto key = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\",
                                     platform::RegAccess::Write, true);
        ASSERT_TRUE(key && key->writeDWord(u"CheckOffset", 9 * Hour));
    }
    server = std::make_unique<TestHttpServer>(writeList(row("Quorvel Hub", "2", "Quorvel\\QuorvelHub\\")));
    ASSERT_TRUE(server->isRunning());
    start(server->url("misbehave/busy/7200/"));
    EXPECT_EQ(window->autoCheck()->settings().offset, 9 * Hour) << "not drawn again";
    EXPECT_EQ(window->autoCheck()->schedule().secondsUntilDue(), Day - NowInDay + 9 * Hour);

    quietCheck(); // 503 with "Retry-After: 7200"
    EXPECT_TRUE(statusTexts.last().startsWith("Automatic update check failed: "))
        << statusTexts.last().toStdString();
    EXPECT_EQ(window->autoCheck()->schedule().failures(), 1);
    // The first backoff is drawn below one hour, so the 7200 seconds of the server win whatever
    // the draw was.
    EXPECT_EQ(window->autoCheck()->schedule().secondsUntilDue(), 7200);

    // The user's check meanwhile is not held back.
    statusTexts.clear();
    // The schedule now waits two hours, but a click goes straight to the queue. The server is
    // still busy, so this check fails as well and, being the user's, says so in a prompt.
    window->UpdateButtonClick();
    EXPECT_EQ(window->schedule().Count(), 1) << "queued at once";
    ASSERT_TRUE(waitUntil([&] { return !fixture.prompts->messages.isEmpty() && idle(); }));
    EXPECT_EQ(listDownloads(), 1);
}

// Covers a check that is switched on but made an hour ago, one switched off and long overdue, and
// one switched off and never made.
TEST_F(AutoCheckTest, NotDueOrSwitchedOffStartsNothing) {
    struct Case {
        int on;
        qint64 lastCheck;
    };
    for (const Case c : {Case{1, Now - Hour}, Case{0, Now - 30 * Day}, Case{0, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.on << " " << c.lastCheck);
        saveAutoCheck(c.on, QString::number(c.lastCheck));
        serve(row("Quorvel Hub", "2", "Quorvel\\QuorvelHub\\"));
        // Nothing is expected to happen, so there is no event to wait for; the pause gives an
        // unwanted check the time to show itself.
        settle(200);
        EXPECT_EQ(listDownloads(), 0);
        EXPECT_EQ(window->schedule().Count(), 0);
        EXPECT_EQ(window->autoCheck()->schedule().timer().isActive(), c.on == 1);
        // A last check of 0 means never, and then the tool tip has no line for it.
        EXPECT_EQ(trayToolTip().contains("last check:"), c.lastCheck > 0) << trayToolTip().toStdString();
        // The old window must be gone before the next round: it saves its settings at the end and
        // would otherwise overwrite the values written for the next case.
        window.reset();
    }
}

// Saves no settings, so the automatic check stays switched off and each case starts it by hand. A
// failure then has to appear in the status line and the tool tip, without a prompt or an
// announcement.
TEST_F(AutoCheckTest, FailuresShowOnlyInTheStatusLineAndTheToolTip) {
    struct Case {
        const char* what;
        const char* path;   // under the server; empty: a port where nothing listens
        const char* reason; // the first line after the prefix; empty: any
        const char* why;    // on a line of its own; empty: none
    };
    const std::vector<Case> cases = {
        {"no server", "", "Network error or file downloading error!", "refused the connection."},
        {"no list", "nothing/", "Empty or missing download file!", "The server answered 404 Not Found."},
        {"not a list", "garbage/", "Error in configuration file or download error!", ""},
        {"cut off", "misbehave/close-mid/", "", "broke off."},
    };
    server = std::make_unique<TestHttpServer>(writeList(row("Quorvel Hub", "2", "Quorvel\\QuorvelHub\\")));
    QDir().mkpath(home.path("www/garbage/quorvelupdater"));
    QFile garbage(home.path("www/garbage/quorvelupdater/Quorvel.txt"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // Served with success but without any table, so the download works and the import fails. That
    // is why this case expects no second line about the connection.
    garbage.write(QByteArray(3000, 'x'));
    garbage.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        statusTexts.clear();
        // An empty path is recognised by its first character being the terminating zero.
        start(*c.path ? server->url(c.path) : server->closedPortUrl());
        quietCheck();
        EXPECT_TRUE(fixture.prompts->messages.isEmpty()) << fixture.prompts->messages.join('|').toStdString();
        ASSERT_FALSE(statusTexts.isEmpty());
        const QStringList lines = statusTexts.last().split('\n');
        EXPECT_TRUE(*c.reason ? lines.first() == "Automatic update check failed: " + QString(c.reason)
                              : lines.first().startsWith("Automatic update check failed: "))
            << lines.first().toStdString();
        // A failed transfer adds a second line with the cause and the full address tried last,
        // which is the base address followed by the path of the list.
        if (*c.why) {
            ASSERT_EQ(lines.size(), 2) << statusTexts.last().toStdString();
            EXPECT_TRUE(lines[1].contains(c.why) &&
                        lines[1].endsWith("Address tried last: " + window->serverBaseUrl() +
                                          "quorvelupdater/Quorvel.txt"))
                << lines[1].toStdString();
        } else {
            EXPECT_EQ(lines.size(), 1) << statusTexts.last().toStdString();
        }
        EXPECT_TRUE(trayToolTip().contains("\nautomatic check failed: ")) << trayToolTip().toStdString();
        EXPECT_EQ(window->autoCheck()->settings().lastCheck, 0) << "only a success counts as a check";
        EXPECT_EQ(window->autoCheck()->schedule().secondsUntilDue(), -1) << "switched off all along";
        EXPECT_TRUE(announced.isEmpty());
        window.reset();
    }
}

// Puts a mirror that fails in front of a good one, once refusing the connection and once answering
// busy. The only prompt is the one for success, so the first mirror's failure is not reported to
// the user.
TEST_F(AutoCheckTest, MirrorsAreTriedInOrderAndTheWebpageIsTheFirst) {
    server = std::make_unique<TestHttpServer>(writeList(row("Quorvel Hub", "2", "Quorvel\\QuorvelHub\\")));
    ASSERT_TRUE(server->isRunning());
    for (const QString& first : {server->closedPortUrl(), server->url("misbehave/busy/0/")}) {
        SCOPED_TRACE(first.toStdString());
        // The prompts belong to the fixture and outlast the window, so the message of the first
        // round would end the wait of the second too early.
        fixture.prompts->messages.clear();
        start(first + "\n" + server->url());
        EXPECT_EQ(window->serverBaseUrls(), (QStringList{first, server->url()}));
        window->UpdateButtonClick();
        ASSERT_TRUE(waitUntil([&] { return !fixture.prompts->messages.isEmpty() && idle(); }));
        EXPECT_EQ(fixture.prompts->messages, QStringList{"Configuration successfully imported."});
        EXPECT_EQ(window->applist().IndexOf("Quorvel Hub")->appstate(), as_outofdate);

        window->WebsiteButtonClick();
        ASSERT_FALSE(fixture.shell->opened.isEmpty());
        // The page opened is the first mirror's even though the list came from the second. It is
        // opened without the trailing slash, which is added back for the comparison.
        EXPECT_EQ(fixture.shell->opened.last() + "/", first);
        window.reset();
    }
}

// A dead first mirror under another name of this machine, then one that takes the request and never
// answers: while the second is tried, the status line names its host, not the first one's.
TEST_F(AutoCheckTest, TheConnectingTextNamesTheMirrorBeingTried) {
    server = std::make_unique<TestHttpServer>(writeList(row("Quorvel Hub", "2", "Quorvel\\QuorvelHub\\")));
    ASSERT_TRUE(server->isRunning());
    QString dead = server->closedPortUrl();
    // Both addresses lead to this machine; writing one as localhost makes the two status texts
    // differ.
    dead.replace("127.0.0.1", "localhost");
    start(dead + "\n" + server->url("misbehave/stall-headers/"));
    window->UpdateButtonClick();
    // The dead address never reaches the test server, so its first request shows that the second
    // mirror's turn has come.
    ASSERT_TRUE(waitUntil([&] { return server->stats().requests == 1; })) << "the second mirror is asked";
    EXPECT_EQ(window->statusBar()->currentMessage(), "Connecting to 127.0.0.1...");
    EXPECT_EQ(statusTexts, (QStringList{"Connecting to localhost...", "Connecting to 127.0.0.1..."}));

    // A click while a download runs aborts it instead of queueing another, so the test waits for
    // that state before clicking again.
    ASSERT_TRUE(waitUntil([&] { return window->grabber().Status() == gsGrabbing; }));
    window->UpdateButtonClick();
    EXPECT_EQ(window->statusBar()->currentMessage(), "download aborted");
    EXPECT_TRUE(fixture.prompts->messages.isEmpty()) << fixture.prompts->messages.join('|').toStdString();
}

// Sets the failure directly on the notice and then lets a check by the user succeed, which must
// clear it and also count as the last check.
TEST_F(AutoCheckTest, ASuccessClearsTheFailureFromTheToolTip) {
    serve(row("Quorvel Hub", "2", "Quorvel\\QuorvelHub\\"));
    window->autoCheck()->notice().setFailure("Could not connect");
    EXPECT_TRUE(trayToolTip().contains("automatic check failed: Could not connect"));
    window->UpdateButtonClick();
    ASSERT_TRUE(waitUntil([&] { return !fixture.prompts->messages.isEmpty() && idle(); }));
    EXPECT_EQ(fixture.prompts->messages, QStringList{"Configuration successfully imported."});
    EXPECT_FALSE(trayToolTip().contains("failed")) << trayToolTip().toStdString();
    EXPECT_EQ(window->autoCheck()->settings().lastCheck, Now) << "the user's check counts too";
    EXPECT_TRUE(announced.isEmpty()) << "the user sees the grid";
}

TEST_F(AutoCheckTest, AUserCheckDuringAQuietOneDownloadsTheListOnce) {
    serve(row("Quorvel Hub", "2", "Quorvel\\QuorvelHub\\"));
    auto& quiet = window->autoCheck()->quietCheck();

    // Queued, not yet started.
    quiet.start();
    // The list is already queued, so the click takes that download over: the queue stays at one
    // entry and the result comes as a prompt, as for any check by the user.
    window->UpdateButtonClick();
    EXPECT_EQ(window->schedule().Count(), 1);
    EXPECT_FALSE(quiet.running()) << "the quiet check is the user's now";
    ASSERT_TRUE(waitUntil([&] { return !fixture.prompts->messages.isEmpty() && idle(); }));
    // Leaves time for a second download or a late announcement to appear before both are ruled
    // out.
    settle();
    EXPECT_EQ(listDownloads(), 1);
    EXPECT_EQ(fixture.prompts->messages, QStringList{"Configuration successfully imported."});
    EXPECT_TRUE(announced.isEmpty());

    // And the other way round: a quiet check due while the user's is queued adds nothing.
    fixture.prompts->messages.clear();
    // listDownloads() counts recorded texts, so the first round's must go before the second is
    // counted.
    statusTexts.clear();
    window->UpdateButtonClick();
    quiet.start();
    EXPECT_EQ(window->schedule().Count(), 1);
    EXPECT_FALSE(quiet.running());
    ASSERT_TRUE(waitUntil([&] { return !fixture.prompts->messages.isEmpty() && idle(); }));
    EXPECT_EQ(listDownloads(), 1);
    EXPECT_EQ(window->autoCheck()->settings().lastCheck, Now) << "its import counts as the check";
}

TEST_F(AutoCheckTest, WithoutATrayTheStatusLineAndTheTitleTell) {
    // Has to be set before serve(), because start() takes the services from the fixture when it
    // makes the window.
    fixture.trayAvailable = false;
    serve(row("Quorvel Hub", "2", "Quorvel\\QuorvelHub\\"));
    settle();
    window->CloseWindowActionExecute(); // minimised, there being no tray
    ASSERT_TRUE(waitUntil([&] { return window->isMinimized(); }));

    quietCheck();
    EXPECT_EQ(announced, QStringList{"Updates available: Quorvel Hub 2"});
    EXPECT_EQ(statusTexts.last(), "Updates available: Quorvel Hub 2");
    // The title carries the marker while the window is minimised and loses it once the window is
    // opened again.
    EXPECT_EQ(window->windowTitle(), UpdateNotice::titleMarker() + "Quorvel Updater");

    window->OpenActionExecute();
    ASSERT_TRUE(waitUntil([&] { return !window->isMinimized(); }));
    EXPECT_EQ(window->windowTitle(), "Quorvel Updater");
}

// Works the options dialog as a user would: Cancel, OK, a restart of the window, OK without a
// change, and switching off again.
TEST_F(AutoCheckTest, OptionsSwitchTheCheckOnAndTheRunKeepsIt) {
    serve(row("Quorvel Hub", "1", "Quorvel\\QuorvelHub\\"));
    EXPECT_FALSE(window->autoCheck()->enabled()) << "off by default";
    const auto answerOptions = [&](bool click, bool ok) {
        // The timer is armed before the dialog opens, because Options1Click() does not return
        // until the dialog is closed; the clicks run from the dialog's own event loop. BitBtn1
        // accepts and BitBtn2 cancels.
        QTimer::singleShot(0, window.get(), [&, click, ok] {
            auto* dialog = window->findChild<Toptionsform*>();
            ASSERT_TRUE(dialog && dialog->isVisible());
            if (click)
                QTest::mouseClick(dialog->findChild<QCheckBox*>("autocheck_checkbox"), Qt::LeftButton, {},
                                  QPoint(8, 8));
            QTest::mouseClick(dialog->findChild<QPushButton*>(ok ? "BitBtn1" : "BitBtn2"), Qt::LeftButton);
        });
        window->Options1Click();
    };
    answerOptions(true, false);
    EXPECT_FALSE(window->autoCheck()->enabled()) << "Cancel changes nothing";
    answerOptions(true, true);
    EXPECT_TRUE(window->autoCheck()->enabled());
    EXPECT_TRUE(window->autoCheck()->schedule().timer().isActive());
    ASSERT_TRUE(waitUntil([&] { return window->autoCheck()->settings().lastCheck == Now && idle(); }))
        << "never checked before: due at once";
    EXPECT_TRUE(fixture.prompts->messages.isEmpty());

    // Ends the first run so that its settings are saved, then the next window has to find the
    // switch and the last check in the registry.
    window.reset();
    start(server->url());
    EXPECT_TRUE(window->autoCheck()->enabled());
    EXPECT_EQ(window->autoCheck()->settings().lastCheck, Now);
    answerOptions(false, true);
    EXPECT_TRUE(window->autoCheck()->enabled()) << "the dialog opens with the setting as it is";
    // The click toggles the box, and it starts out checked this time, so the same steps as before
    // now switch the check off.
    answerOptions(true, true);
    EXPECT_FALSE(window->autoCheck()->enabled());
    EXPECT_FALSE(window->autoCheck()->schedule().timer().isActive());
}

} // namespace

// Bucket 4000 is compared with each row's share in hundredths of a percent: 25 gives 2500 and 10
// gives 1000, both too low, while 50% gives 5000 and lets Scout through. One cell has a percent
// sign and the others have none, so both spellings are read.
TEST_F(AutoCheckTest, AStagedRolloutHoldsBackAutomaticOffersButNotTheUsersOwnCheck) {
    saveAutoCheck(0, QString());
    {
        auto registry = platform::openCurrentUserRegistry();
        auto key = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\",
                                     platform::RegAccess::Write, true);
        ASSERT_TRUE(key && key->writeDWord(u"RolloutBucket", 4000)); // this installation: 40.00 %
    }
    // Starts with a list that has only the usual header; the file is then replaced by one with a
    // rollout column. The automatic check is switched off, so nothing is fetched in between.
    serve({});
    QFile list(home.path("www/quorvelupdater/Quorvel.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    list.write("| Application: | Version: | Icon file: | Download file: | Registry key: | Rollout %: |\r\n"
               "| Quorvel Hub | 2 | | setup/x.exe | Quorvel\\QuorvelHub\\ | 25 |\r\n"
               "| Quorvel Scout | 9.9 | | setup/x.exe | Quorvel\\QuorvelScout\\ | 50% |\r\n"
               "| Orbit Converter | 1.0 | | setup/x.exe | Quorvel\\Orbit\\ | 10 |\r\n");
    list.close();

    quietCheck();
    // Refers to the window's own list, so the later comparisons see what each check changed; it
    // must not be used once the window is reset.
    const Tappbuttonlist& modules = window->applist();
    EXPECT_EQ(announced, QStringList{"Updates available: Quorvel Scout 9.9"});
    EXPECT_NE(modules.IndexOf("Quorvel Hub")->appstate(), as_outofdate)
        << "25 % leaves this installation out";
    EXPECT_FALSE(modules.IndexOf("Orbit Converter")) << "nor is a new module added ahead of its share";

    // The user's own check offers everything the list has.
    window->UpdateButtonClick();
    ASSERT_TRUE(waitUntil([&] { return !fixture.prompts->messages.isEmpty() && idle(); }));
    EXPECT_EQ(fixture.prompts->messages, QStringList{"Configuration successfully imported."});
    EXPECT_EQ(modules.IndexOf("Quorvel Hub")->appstate(), as_outofdate);
    EXPECT_EQ(modules.IndexOf("Quorvel Hub")->knownversion(), (Tversion{2, 0, 0, 0}));
    ASSERT_TRUE(modules.IndexOf("Orbit Converter"));

    // A later automatic check takes nothing back.
    now += Day;
    // The shares are unchanged and still leave this installation out of Hub and Orbit, yet what
    // the user's check brought in has to stay.
    quietCheck();
    EXPECT_EQ(modules.IndexOf("Quorvel Hub")->knownversion(), (Tversion{2, 0, 0, 0}));
    EXPECT_TRUE(modules.IndexOf("Orbit Converter"));

    window.reset();
    auto registry = platform::openCurrentUserRegistry();
    auto key = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\", platform::RegAccess::Read);
    ASSERT_TRUE(key && key->readValue(u"RolloutBucket"));
    EXPECT_EQ(key->readValue(u"RolloutBucket")->dword, 4000u) << "the bucket stays the installation's";
}

// Starts without a stored bucket, so the window draws one. It must be saved with the run, or each
// start would draw again and move the installation in or out of a rollout.
TEST_F(AutoCheckTest, AFirstStartDrawsItsRolloutBucketAndKeepsIt) {
    serve({});
    const int drawn = window->autoCheck()->settings().rolloutBucket;
    EXPECT_GE(drawn, 0);
    EXPECT_LT(drawn, RolloutBuckets);
    window.reset();
    auto registry = platform::openCurrentUserRegistry();
    auto key = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\", platform::RegAccess::Read);
    ASSERT_TRUE(key && key->readValue(u"RolloutBucket"));
    EXPECT_EQ(int(key->readValue(u"RolloutBucket")->dword), drawn);
}
