/*
 * Checks how a run of the program ends, by closing the window or by the end of the desktop
 * session, and what is saved or refused on the way. Each test builds a window in a test home, may
 * start a download that stalls, and triggers the end inside the application's real event loop
 * through runProgramLoop. The loop's result tells whether the program ended itself; the registry,
 * read afresh, tells what it saved. Dialogs block the call that opens them, so their answers are
 * queued beforehand.
 */
#include "ui_test_support.h"

#include "download/http_url_grabber.h"
#include "platform/registry.h"
#include "test_http_server.h"
#include "ui/auto_update_check.h"
#include "ui/exiting_form.h"
#include "ui/quiet_update_check.h"
#include "ui/run_end.h"

#include <QApplication>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Differs from the 0 that an ended run returns, so the loop's result alone tells the two apart.
constexpr int NotEnded = 99;

// Runs the application's own loop, as the program does, with step() called inside it; the loop's result,
// or NotEnded when nothing ended it within a few seconds.
int runProgramLoop(const std::function<void()>& step) {
    // Queued, not called directly: a quit asked for before exec() has started would be lost.
    QTimer::singleShot(0, qApp, step);
    // Lives only as long as this call, so a timeout left over from one loop cannot end a later
    // one.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(NotEnded); });
    guard.start(5000);
    return QApplication::exec();
}

// Opens the registry anew, so the number comes from what was saved and not from the window's
// memory. A missing key and a missing value both give nullopt, which the tests read as "nothing
// saved".
std::optional<std::uint32_t> savedModuleCount() {
    const auto registry = platform::openCurrentUserRegistry();
    const auto settings =
        registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\", platform::RegAccess::Read);
    const auto count = settings ? settings->readValue(u"AppCount") : std::nullopt;
    return count ? std::optional<std::uint32_t>(count->dword) : std::nullopt;
}

class RunEndTest : public ::testing::Test {
protected:
    // Declared before the fixture, so the home exists when the fixture is built and is taken down
    // after it.
    ScopedTestHome home;
    WindowFixture fixture;
};

TEST_F(RunEndTest, AnAllowedCloseEndsTheEventLoopAndSaves) {
    auto window = fixture.create();
    settle();
    window->setExitingmode(em_exit);
    // The step only closes the window; a 0 therefore means that the close itself ended the loop,
    // as the guard would have given 99.
    EXPECT_EQ(runProgramLoop([&] { window->close(); }), 0);
    // A window that has imported no list has 12 modules.
    EXPECT_EQ(savedModuleCount(), 12u);
    EXPECT_TRUE(fixture.prompts->messages.isEmpty());
}

TEST_F(RunEndTest, ASaveThatFailsAtANormalCloseIsToldWithItsReason) {
    auto window = fixture.create();
    settle();
    window->setExitingmode(em_exit);
    // Another process in the middle of its own save holds the hive's write lock throughout.
    const auto other = platform::openCurrentUserRegistry();
    // Held in a variable so that the transaction is still open when the window tries to save.
    const auto otherSave = other->beginTransaction();
    // The failed save is reported but does not keep the program running, hence still 0.
    EXPECT_EQ(runProgramLoop([&] { window->close(); }), 0);
    ASSERT_EQ(fixture.prompts->messages.size(), 1);
    EXPECT_EQ(fixture.prompts->messages.front(), "The settings could not be saved:\rdatabase is locked");
}

// Plays the session manager for CommitData: it gives a fixed answer on whether questions are
// allowed and records the calls, so a test can see whether the end was asked about, released or
// cancelled.
class FakeSession : public SessionEndRequest {
public:
    explicit FakeSession(bool allows)
        : m_allows(allows) {}
    bool allowsInteraction() override {
        asked = true;
        return m_allows;
    }
    void release() override { released = true; }
    void cancel() override { cancelled = true; }

    bool asked = false;
    bool released = false;
    bool cancelled = false;

private:
    bool m_allows;
};

TEST_F(RunEndTest, SessionEnd) {
    TestHttpServer server(testData(QString()));
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    // None stands for "no dialog may appear", not merely for an unanswered one.
    enum Dialog { None, Cancel, Exit };
    enum Download { Idle, UsersCheck, QuietCheck };
    const struct {
        const char* name;
        bool allows;
        Download downloading;
        Dialog answer;
        bool ends;
        QStringList messages;
    } cases[] = {
        {"no questions allowed: no dialog, no refusal", false, Idle, None, true, {}},
        {"no questions allowed while downloading: stopped, not refused", false, UsersCheck, None, true, {}},
        {"allowed: the exit dialog decides, exit", true, Idle, Exit, true, {}},
        {"allowed: the exit dialog decides, cancel", true, Idle, Cancel, false, {}},
        {"allowed while downloading: refused",
         true,
         UsersCheck,
         None,
         false,
         {"Download in progress. Please wait!"}},
        {"allowed while a quiet check stalls: the dialog decides, the check is stopped",
         true,
         QuietCheck,
         Exit,
         true,
         {}},
        {"no questions allowed while a quiet check stalls: stopped", false, QuietCheck, None, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A home for each case: a module count saved by an earlier case would otherwise hide that
        // this one saved nothing.
        ScopedTestHome caseHome;
        fixture.prompts->messages.clear();
        // Requests to this address stall, so a download is still under way when the session ends.
        // The variable is set only while the window is created.
        qputenv("QUORVEL_SERVER_URL", server.url("misbehave/stall-headers/").toUtf8());
        auto window = fixture.create();
        qunsetenv("QUORVEL_SERVER_URL");
        settle();
        if (c.downloading != Idle) {
            if (c.downloading == QuietCheck)
                window->autoCheck()->quietCheck().start();
            else
                window->UpdateButtonClick();
            ASSERT_TRUE(waitUntil([&] { return window->grabber().Status() != gsStopped; }));
        }
        bool dialogShown = false;
        FakeSession session(c.allows);
        // CommitData does not return while the exit dialog is open, so the answer has to be queued
        // before the call; the timer then fires in the dialog's loop.
        const int result = runProgramLoop([&] {
            // Runs inside the exit dialog's loop if one opens.
            QTimer::singleShot(0, window.get(), [&] {
                auto* dialog = window->findChild<TExitingForm*>(); // made only when it is asked
                dialogShown = dialog && dialog->isVisible();
                if (!dialogShown)
                    return;
                // Exit is chosen even when the dialog is then rejected: a cancelled dialog must
                // not act on its selection.
                dialog->findChild<QRadioButton*>("ExitRadioButton")->setChecked(true);
                c.answer == Exit ? dialog->accept() : dialog->reject();
            });
            window->CommitData(session);
            // A refused end leaves the loop running; leaving here saves waiting five seconds for
            // the guard.
            if (!window->ending())
                QCoreApplication::exit(NotEnded);
        });
        EXPECT_TRUE(session.asked);
        EXPECT_EQ(dialogShown, c.answer != None);
        // Permission to ask is given back whenever it was granted, also when the end is then
        // refused.
        EXPECT_EQ(session.released, c.allows);
        EXPECT_EQ(session.cancelled, !c.ends);
        EXPECT_EQ(result, c.ends ? 0 : NotEnded);
        // For "allowed while downloading: refused" both sides are false: the refusal must leave
        // the user's download running.
        EXPECT_EQ(window->grabber().Status() == gsStopped, c.ends || c.downloading == Idle);
        EXPECT_EQ(savedModuleCount(), c.ends ? std::optional<std::uint32_t>(12u) : std::nullopt);
        EXPECT_EQ(fixture.prompts->messages, c.messages);
        // After a refusal the download still runs and is stopped before the window goes.
        if (c.downloading != Idle)
            window->grabber().Stop();
    }
}

std::optional<QString> savedLastCheck() {
    const auto registry = platform::openCurrentUserRegistry();
    const auto settings =
        registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\", platform::RegAccess::Read);
    const auto value = settings ? settings->readValue(u"LastCheck") : std::nullopt;
    return value ? std::optional<QString>(QString::fromStdU16String(value->text)) : std::nullopt;
}

// A deliberate departure: a close is refused while the user's own download runs, never for an automatic
// check. The exit mode decides as if nothing ran; an end stops the check in order (as a cancel does) and the
// save holds nothing of it: the last check stays the one before.
TEST_F(RunEndTest, ARunningAutomaticCheckNeverRefusesAClose) {
    TestHttpServer server(testData(QString()));
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    enum Dialog { None, Cancel, Exit };
    const struct {
        const char* name;
        bool quiet; // the automatic check runs, else the user's
        Texitingmode mode;
        bool shown;
        Dialog answer;
        bool ends;
        bool checkGoesOn;
        QStringList messages;
    } cases[] = {
        {"exit mode: ends", true, em_exit, true, None, true, false, {}},
        {"the dialog, answered Exit: ends", true, em_dialog, true, Exit, true, false, {}},
        {"the dialog, cancelled: stays, the check goes on", true, em_dialog, true, Cancel, false, true, {}},
        {"minimise mode: hidden, the check goes on", true, em_minimize, true, None, false, true, {}},
        {"a hidden window: ends", true, em_dialog, false, None, true, false, {}},
        {"the user's check refuses",
         false,
         em_exit,
         true,
         None,
         false,
         true,
         {"Download in progress. Please wait!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTestHome caseHome;
        {
            // Stored before the window exists, so the program starts with an earlier check on
            // record that its save must preserve.
            const auto registry = platform::openCurrentUserRegistry();
            const auto settings = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\",
                                                    platform::RegAccess::Write, true);
            ASSERT_TRUE(settings && settings->writeString(u"LastCheck", u"1765000000"));
        }
        fixture.prompts->messages.clear();
        qputenv("QUORVEL_SERVER_URL", server.url("misbehave/stall-headers/").toUtf8());
        auto window = fixture.create();
        qunsetenv("QUORVEL_SERVER_URL");
        settle();
        QStringList statusTexts;
        QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                         [&](const QString& text) { statusTexts.append(text); });
        window->setExitingmode(c.mode);
        if (!c.shown) {
            window->hide();
            settle();
        }
        c.quiet ? window->autoCheck()->quietCheck().start() : window->UpdateButtonClick();
        // The close has to meet a transfer under way; closing earlier could find nothing to stop
        // or refuse.
        ASSERT_TRUE(waitUntil([&] { return window->grabber().Status() == gsGrabbing; }));
        bool dialogShown = false;
        const int result = runProgramLoop([&] {
            // Queued before close() for the same reason as in SessionEnd: close() may block in the
            // exit dialog.
            QTimer::singleShot(0, window.get(), [&] {
                auto* dialog = window->findChild<TExitingForm*>();
                dialogShown = dialog && dialog->isVisible();
                if (!dialogShown)
                    return;
                dialog->findChild<QRadioButton*>("ExitRadioButton")->setChecked(true);
                c.answer == Exit ? dialog->accept() : dialog->reject();
            });
            window->close();
            if (!window->ending())
                QCoreApplication::exit(NotEnded);
        });
        settle();
        EXPECT_EQ(dialogShown, c.answer != None);
        EXPECT_EQ(result, c.ends ? 0 : NotEnded);
        EXPECT_EQ(fixture.prompts->messages, c.messages);
        // Covers a refused close as well as a cancelled dialog and a minimised window, which all
        // leave the check running.
        EXPECT_EQ(window->grabber().Status() != gsStopped, c.checkGoesOn);
        if (c.mode == em_minimize) {
            EXPECT_FALSE(window->isVisible());
        }
        if (c.ends) {
            // The status text of a cancelled download shows that the check was stopped in order
            // and not just dropped with the window.
            EXPECT_TRUE(statusTexts.contains("download aborted")) << statusTexts.join('|').toStdString();
            EXPECT_EQ(savedModuleCount(), 12u);
            EXPECT_EQ(savedLastCheck(), "1765000000") << "nothing of the stopped check is saved";
        } else {
            EXPECT_EQ(savedModuleCount(), std::nullopt) << "nothing saved while the run goes on";
        }
        window->grabber().Stop();
    }
}

} // namespace
