/*
 * Checks what a real main window shows while a download is reported: status line text, error
 * prompts, the Escape key and the status bar's tool tip. Most cases call the schedule's and
 * grabber's event handlers directly, with the window's own grabber as sender, and then read the
 * result synchronously. No transfer is needed, so progress figures and error texts can be chosen
 * freely. Each case gets a fresh fixture and window, but steps inside one case build on the state
 * left by earlier ones.
 */
#include "ui_test_support.h"

#include "download/download_schedule.h"
#include "download/http_url_grabber.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class StatusDisplayTest : public ::testing::Test {
protected:
    // Declaration order matters: members are destroyed in reverse, so the window goes first, while
    // the fixture and the home it was created under still exist.
    ScopedTestHome home;
    WindowFixture fixture;
    std::unique_ptr<TForm1> window;

    // The variable is process-wide, so it is set just around create() and removed again; later
    // cases and code that reads it afterwards don't see it.
    StatusDisplayTest() {
        // A closed local port: whatever a case queues fails at once and reaches nothing outside.
        qputenv("QUORVEL_SERVER_URL", "http://127.0.0.1:9/");
        window = fixture.create();
        qunsetenv("QUORVEL_SERVER_URL");
    }

    // The handler needs a variable for its last argument; its value afterwards is dropped, so
    // these cases don't check whether a transfer would go on.
    void progress(qint64 position, qint64 total, const QString& url) {
        bool carryOn = true;
        window->schedule().OnStatusProgress(&window->grabber(), position, total, url, carryOn);
    }
    QString statusLine() const { return window->statusBar()->currentMessage(); }
};

} // namespace

// File names carry place markers such as %1 and %5, which chained QString::arg calls would replace
// with later arguments. The names also pin the decoding: %20 becomes a space, while %2D and %25
// stay as written.
TEST_F(StatusDisplayTest, ProgressTextIsFilledInOneStep) {
    const struct {
        QString url;
        QString text;
    } cases[] = {
        {"http://127.0.0.1/setup/My%20App%2Dv1.exe",
         "3 KB from 12 (27 %) file [My App%2Dv1.exe] - 0 files left"},
        {"http://127.0.0.1/setup/%1%2%5.exe", "3 KB from 12 (27 %) file [%1%2%5.exe] - 0 files left"},
        {"http://127.0.0.1/setup/100%25%20done.exe",
         "3 KB from 12 (27 %) file [100%25 done.exe] - 0 files left"},
    };
    for (const auto& c : cases) {
        // Fractions are cut off: 3500 * 100 / 12800 is 27.34 and shows as 27 %.
        progress(3500, 12800, c.url);
        EXPECT_EQ(statusLine(), c.text);
    }
}

TEST_F(StatusDisplayTest, ClosingWordStaysWhileMenusAreUsed) {
    settle();
    window->schedule().OnStatusStop(&window->grabber(), false);
    ASSERT_EQ(statusLine(), "download complete");

    QList<QMenu*> menus = window->menuBar()->findChildren<QMenu*>();
    // The tray menu is added by hand so that it is covered along with the menus found under the
    // menu bar.
    menus.append(window->trayMenu());
    for (QMenu* menu : menus) {
        SCOPED_TRACE(menu->objectName().toStdString());
        // popup() returns at once, whereas exec() would block the loop until the menu closed.
        menu->popup(window->geometry().center());
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            // Highlighting an action makes Qt send a status tip event, and an empty tip would
            // normally wipe the main window's message.
            menu->setActiveAction(action);
            EXPECT_EQ(statusLine(), "download complete") << action->text().toStdString();
            EXPECT_TRUE(action->statusTip().isEmpty()) << action->text().toStdString();
        }
        menu->hide();
        EXPECT_EQ(statusLine(), "download complete");
    }
    // The hints stay where the pointer shows them.
    for (const char* name : {"CreateAutostartAction", "CreateDesktopAction", "OpenAction",
                             "CloseWindowAction", "FileExitAction", "ClosePopup", "ExitProgram"}) {
        auto* action = window->findChild<QAction*>(name);
        ASSERT_TRUE(action) << name;
        // Without a tool tip of its own, QAction derives both strings from its text and they come
        // out equal, so a difference proves a separate hint.
        EXPECT_NE(action->toolTip(), action->iconText()) << name << " has a hint of its own";
    }

    // Only the next download's connecting text replaces it.
    window->schedule().OnStatusStop(&window->grabber(), true);
    EXPECT_EQ(statusLine(), "download aborted");
    window->schedule().OnStatusStart(&window->grabber());
    EXPECT_EQ(statusLine(), "Connecting to 127.0.0.1...");
}

TEST_F(StatusDisplayTest, DownloaderErrorIsShownUnchanged) {
    const QString texts[] = {
        "Couldn't connect to server",
        "Failed to open \"%1\" at 100%\rtry %2 again & again",
        "",
    };
    for (const QString& text : texts) {
        // Emptied each round, so the comparison demands exactly one prompt per error; the empty
        // text must still produce one, holding an empty string.
        fixture.prompts->messages.clear();
        window->grabber().OnError(&window->grabber(), text);
        EXPECT_EQ(fixture.prompts->messages, QStringList{text});
    }
}

TEST_F(StatusDisplayTest, EscapeClicksOnlyTheCancelButton) {
    settle();
    // Qt matches window shortcuts against the active window, so key presses prove nothing until
    // activation succeeds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Start and stop events come without a download here, so nothing ever leaves the queue.
    const struct {
        const char* look;
        std::function<void()> reach;
        int queuedByEscape;
    } cases[] = {
        {"designed", [] {}, 0},
        {"cancel", [&] { window->schedule().OnStatusStart(&window->grabber()); }, 1},
        {"ready", [&] { window->schedule().OnStatusStop(&window->grabber(), false); }, 0},
        {"cancel again", [&] { window->schedule().OnStatusStart(&window->grabber()); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.look);
        c.reach();
        // Entries pile up across cases, so the growth is compared and not the total: the second
        // cancel case starts with the first one's entry still queued and must add one more.
        const int before = window->schedule().Count();
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_EQ(window->schedule().Count() - before, c.queuedByEscape);
        EXPECT_TRUE(window->isVisible());
    }
}

// A failure with its reason is often wider than the window: the status line's tool tip shows it whole.
TEST_F(StatusDisplayTest, TheStatusLineToolTipHoldsTheWholeText) {
    const QString text =
        QStringLiteral("Automatic update check failed: Network error or file downloading error! "
                       "The connection to 127.0.0.1:9 was refused (nothing listens there).");
    // The message goes straight to the bar, not through a download event, so the tool tip has to
    // follow the bar's own text, including when it is cleared.
    window->statusBar()->showMessage(text);
    EXPECT_EQ(window->statusBar()->toolTip(), text);
    window->statusBar()->clearMessage();
    EXPECT_EQ(window->statusBar()->toolTip(), QString());
}
