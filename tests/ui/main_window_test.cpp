/*
 * Drives the updater's main window from start to exit and checks its grid, tray icon, ignore list,
 * shortcuts and close decision, then tests the grid arithmetic on its own. A test usually creates
 * the window through the fixture, calls settle() so that deferred work runs, triggers an action
 * and reads the window's state. Much of the window's work waits for an idle moment, so checks made
 * before and after settle() differ on purpose. Environment variables and fixture switches have to
 * be set before the window is created, and answers to modal dialogs armed before the call that
 * opens them.
 */
#include "ui_test_support.h"

#include "test_http_server.h"
#include "util/safe_registry.h"

#include "download/download_schedule.h"
#include "download/http_url_grabber.h"
#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "platform/registry.h"
#include "platform/shortcuts.h"
#include "ui/exiting_form.h"
#include "ui/grid.h"
#include "ui/options_form.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    // Declared before the fixture, so it is built first and destroyed last: the home exists for as
    // long as the fixture does.
    ScopedTestHome home;
    WindowFixture fixture;

    QMenu* ignoreMenu(TForm1& window) { return window.findChild<QMenu*>(QStringLiteral("Menu_Ignorelist")); }

    // Turns the menu into comparable text: a separator becomes "-", and a checked entry, which is
    // a hidden module, gets a "*" at the end.
    QStringList ignoreCaptions(TForm1& window) {
        QStringList captions;
        for (QAction* action : ignoreMenu(window)->actions())
            captions.append(action->isSeparator() ? QStringLiteral("-")
                                                  : action->text() + (action->isChecked() ? "*" : ""));
        return captions;
    }

    // Compares the whole text exactly, so an & must be stored in the caption as it is. Gives null
    // if no entry matches.
    QAction* ignoreItem(TForm1& window, const QString& caption) {
        for (QAction* action : ignoreMenu(window)->actions()) {
            if (action->text() == caption)
                return action;
        }
        return nullptr;
    }

    // Answers the exit-confirmation dialog as soon as it is open.
    void answerExitDialog(TForm1& window, bool ok, bool exitCompletely) {
        // Call this before the code that opens the dialog, since that code blocks until the dialog
        // is closed. The radio button is set before the answer is given, so a rejected dialog has
        // a changed choice too.
        QTimer::singleShot(0, &window, [&window, ok, exitCompletely] {
            auto* dialog = window.findChild<TExitingForm*>();
            ASSERT_TRUE(dialog && dialog->isVisible());
            dialog->findChild<QRadioButton*>(exitCompletely ? "ExitRadioButton" : "CloseRadioButton")
                ->setChecked(true);
            if (ok)
                dialog->accept();
            else
                dialog->reject();
        });
    }
};

} // namespace

// Buttons fill the grid row by row: entry 5 has column 5 % 4 = 1 and row 5 / 4 = 1, so it sits one
// cell right and one cell down. Their states are known before the first idle moment.
TEST_F(MainWindowTest, FirstRunShowsTheTwelveCatalogueModulesInA4x3Grid) {
    auto window = fixture.create();
    ASSERT_EQ(window->applist().Count(), 12);
    EXPECT_EQ(window->exitingmode(), em_dialog);
    const QSize cell = moduleButton(*window, 0)->size();
    EXPECT_EQ(cell.width(), 144);
    for (int i = 0; i < 12; ++i) {
        Tappbutton* entry = moduleButton(*window, i);
        EXPECT_EQ(entry->record().appname(), QString::fromUtf16(KnownApps[i].name));
        EXPECT_EQ(entry->pos(), QPoint((i % 4) * cell.width(), (i / 4) * cell.height())) << i;
        EXPECT_FALSE(entry->isHidden());
        EXPECT_NE(entry->record().appstate(), as_undetermined);
    }
    EXPECT_EQ(window->iconPanel()->size(), QSize(4 * cell.width(), 3 * cell.height()));
    EXPECT_FALSE(window->isVisible()) << "the window appears only at the first idle moment";
    settle();
    EXPECT_TRUE(window->isVisible());
}

// Only a single argument that equals /minimize in any letter case hides the window. A second
// argument, another prefix or a missing letter makes it a normal start.
TEST_F(MainWindowTest, MinimizeArgumentKeepsTheWindowHidden) {
    const struct {
        QStringList arguments;
        bool shown;
    } cases[] = {
        {{}, true},
        {{"/minimize"}, false},
        {{"/MINIMIZE"}, false},
        {{"/MiniMize"}, false},
        {{"-minimize"}, true},
        {{"/minimize", "x"}, true},
        {{"/minimiz"}, true},
    };
    for (const auto& c : cases) {
        auto window = fixture.create(c.arguments);
        EXPECT_FALSE(window->trayIcon()->isVisible()) << "the tray icon waits until the window is up";
        settle();
        EXPECT_EQ(window->isVisible(), c.shown) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(window->trayIcon()->isVisible()) << "shown or not, the window is reached from the tray";
    }
}

TEST_F(MainWindowTest, WithoutATrayMinimizeArgumentStartsMinimised) {
    // Has to be set before create(), as the window decides at its start. With no tray icon a
    // hidden window could not be reached, so it is minimised instead.
    fixture.trayAvailable = false;
    auto window = fixture.create({"/minimize"});
    settle();
    EXPECT_TRUE(window->isMinimized() || window->windowState().testFlag(Qt::WindowMinimized));
}

TEST_F(MainWindowTest, DeferredActionsRunOnePerIdleMoment) {
    auto window = fixture.create();
    settle();
    ASSERT_TRUE(window->isVisible());
    // Two equal requests are both queued, not merged, and one idle call takes one of them: the
    // count goes from 2 to 1 to 0. The second close finds the window hidden already and changes
    // nothing.
    window->SchedulePerform(pf_closewindow);
    window->SchedulePerform(pf_closewindow);
    window->ApplicationEvents1Idle();
    EXPECT_EQ(window->pendingPerformItems(), 1);
    EXPECT_FALSE(window->isVisible());
    window->ApplicationEvents1Idle();
    EXPECT_EQ(window->pendingPerformItems(), 0);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, MinimiseHidesToTheTrayAtTheNextIdleMoment) {
    auto window = fixture.create();
    settle();
    window->setWindowState(Qt::WindowMinimized);
    // The minimised state is taken back at once and a hide is queued in its place, so that the
    // window later reopens at normal size.
    EXPECT_FALSE(window->windowState().testFlag(Qt::WindowMinimized));
    EXPECT_EQ(window->pendingPerformItems(), 1);
    // The idle moment comes when it comes: on a loaded machine (or under Wine) later than a short wait.
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    window->OpenActionExecute();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, TrayClicks) {
    // Starts hidden, so that the window becoming visible can only come from the double click.
    auto window = fixture.create({"/minimize"});
    settle();
    auto* menu = window->findChild<QMenu*>(QStringLiteral("PopupMenu1"));
    QSystemTrayIcon* icon = window->trayIcon();
    const int doubleClickTime = QGuiApplication::styleHints()->mouseDoubleClickInterval();

    // A double click begins with a click of its own. A menu dropped down at once would take the second click
    // (a popup holds the mouse), and the double click would never arrive.
    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(menu->isVisible()) << "the menu waits while a second click may come";
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    // Waits 100 ms longer than the double-click interval. A menu still pending from the first
    // click would have opened by then, so this shows that the double click cancelled it.
    QTest::qWait(doubleClickTime + 100);
    EXPECT_FALSE(menu->isVisible());

    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(waitUntil([&] { return menu->isVisible(); })) << "a single click drops the menu down";
    menu->hide();
}

// Here the window is minimised directly within the call: nothing is queued, and it still counts as
// visible because it was never hidden.
TEST_F(MainWindowTest, WithoutATrayHidingMinimisesInstead) {
    fixture.trayAvailable = false;
    auto window = fixture.create();
    settle();
    window->CloseWindowActionExecute();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowState().testFlag(Qt::WindowMinimized));
    EXPECT_EQ(window->pendingPerformItems(), 0);
}

// A hidden window ends without a question, em_exit ends, and em_minimize hides even when
// allowterminate is set. In em_dialog the dialog decides, unless allowterminate is set; then it
// ends unasked. hiddenAfterIdle is read only in rows that do not end: after Cancel the window
// stays, after OkKeep it hides.
TEST_F(MainWindowTest, CloseDecision) {
    enum Dialog { None, Cancel, OkKeep, OkExit };
    const struct {
        bool hidden;
        Texitingmode mode;
        bool allowterminate;
        Dialog dialog;
        bool ends;
        bool hiddenAfterIdle;
    } cases[] = {
        {true, em_dialog, false, None, true, true},     {false, em_exit, false, None, true, false},
        {false, em_minimize, false, None, false, true}, {false, em_minimize, true, None, false, true},
        {false, em_dialog, true, None, true, false},    {false, em_dialog, false, Cancel, false, false},
        {false, em_dialog, false, OkKeep, false, true}, {false, em_dialog, false, OkExit, true, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(row++);
        auto window = fixture.create();
        settle();
        window->setExitingmode(c.mode);
        if (c.hidden)
            window->CloseWindowActionExecute();
        // The flag is set through the real exit action. em_minimize keeps that action from ending
        // the program but hides the window, so it is reopened before the row's own mode is put
        // back.
        if (c.allowterminate) {
            // "Exit program" in a mode that does not end: the flag stays set for the rest of the run.
            window->setExitingmode(em_minimize);
            window->FileExitActionExecute();
            settle();
            window->OpenActionExecute();
            window->setExitingmode(c.mode);
            ASSERT_TRUE(window->allowterminate());
        }
        // Rows with None arm no answer, because FormCloseQuery is expected to decide there without
        // opening the dialog.
        if (c.dialog != None)
            answerExitDialog(*window, c.dialog != Cancel, c.dialog == OkExit);
        EXPECT_EQ(window->FormCloseQuery(), c.ends);
        if (!c.ends && c.hiddenAfterIdle) {
            EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
        } else if (!c.ends) {
            settle();
            EXPECT_TRUE(window->isVisible());
        }
    }
}

// The dialog test shows that a new dialog starts on ExitRadioButton, so finding CloseRadioButton
// checked proves that the choice outlived the Cancel. The dialog can still be found because the
// window keeps it as a child.
TEST_F(MainWindowTest, ExitDialogKeepsItsLastChoice) {
    auto window = fixture.create();
    settle();
    answerExitDialog(*window, false, false);
    EXPECT_FALSE(window->FormCloseQuery());
    auto* dialog = window->findChild<TExitingForm*>();
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("CloseRadioButton")->isChecked());
}

TEST_F(MainWindowTest, CloseIsRefusedWhileADownloadRuns) {
    TestHttpServer server(testData(QString()));
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    // The address is read while the window is created, so the variable is set just before and
    // removed right after, and later tests do not see it.
    qputenv("QUORVEL_SERVER_URL", server.url("misbehave/stall-headers/").toUtf8());
    auto window = fixture.create();
    qunsetenv("QUORVEL_SERVER_URL");
    settle();
    window->UpdateButtonClick();
    ASSERT_TRUE(waitUntil([&] { return window->grabber().Status() != gsStopped; }));
    window->setExitingmode(em_exit);
    // em_exit would normally end the program here. The running download wins: the user gets a
    // message and the window stays, but allowterminate is set all the same.
    window->FileExitActionExecute();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(fixture.prompts->messages, QStringList{"Download in progress. Please wait!"});
    EXPECT_TRUE(window->allowterminate());
    window->grabber().Stop();
    EXPECT_EQ(window->statusBar()->currentMessage(), "download aborted");
}

TEST_F(MainWindowTest, IgnoreListHidesAndShowsModules) {
    auto window = fixture.create();
    settle();
    QStringList expected;
    for (int i = 0; i < 12; ++i)
        expected.append(QString::fromUtf16(KnownApps[i].name));
    EXPECT_EQ(ignoreCaptions(*window), expected);

    Tappbutton* scout = moduleButton(*window, "Quorvel Scout");
    const Tappstate scoutState = scout->record().appstate();
    window->IgnoreItemClick(ignoreItem(*window, "Quorvel Scout"));
    settle();
    EXPECT_TRUE(scout->isHidden());
    EXPECT_EQ(scout->record().appstate(), scoutState);
    // Catalogue position 1 is Quorvel Scout, and the star marks it as hidden. Its appstate stays
    // as it was, since hiding concerns only the display.
    expected[1] += "*";
    EXPECT_EQ(ignoreCaptions(*window), expected) << "one hidden: no separator, no display-all";
    // The entries after the hidden one move up a cell; the hidden one keeps its place.
    const QSize cell = moduleButton(*window, 0)->size();
    // Easel, third in the catalogue, moves up to the second cell. The hidden button is not moved,
    // so both now have the same position.
    EXPECT_EQ(moduleButton(*window, "Quorvel Easel")->pos(), QPoint(cell.width(), 0));
    EXPECT_EQ(scout->pos(), QPoint(cell.width(), 0));

    window->IgnoreItemClick(ignoreItem(*window, "Pictomorph"));
    settle();
    expected[10] += "*";
    // From the second hidden module on, the menu ends with a separator and an entry that shows all
    // modules again.
    EXPECT_EQ(ignoreCaptions(*window), (expected + QStringList{"-", "&Display all apps"}));

    window->findChild<QAction*>("DisplayAll")->trigger();
    settle();
    EXPECT_FALSE(scout->isHidden());
    EXPECT_EQ(ignoreCaptions(*window).size(), 12);
}

// The grid never gets smaller than two cells in one row, even with nothing to show. The 14 menu
// entries are the 12 modules, the separator and the display-all entry.
TEST_F(MainWindowTest, HidingEveryModuleLeavesATwoCellGrid) {
    auto window = fixture.create();
    settle();
    for (int i = 0; i < 12; ++i)
        window->IgnoreItemClick(ignoreItem(*window, QString::fromUtf16(KnownApps[i].name)));
    settle();
    const QSize cell = moduleButton(*window, 0)->size();
    EXPECT_EQ(window->iconPanel()->size(), QSize(2 * cell.width(), cell.height()));
    const QStringList captions = ignoreCaptions(*window);
    EXPECT_EQ(captions.size(), 14);
    EXPECT_EQ(captions.last(), "&Display all apps");
}

TEST_F(MainWindowTest, ModuleNameWithAmpersandIsStillFound) {
    auto window = fixture.create();
    {
        // The block closes the registry objects before the menu is built. reg refers to registry,
        // so it has to be declared after it.
        const auto registry = platform::openCurrentUserRegistry();
        TSafeRegistry reg(*registry, platform::RegAccess::Read);
        window->AddAppButton(reg, at_unknown, "Dust & Dawn", i_none, QString());
    }
    // The menu was filled before this module was added, so it has to be built again to contain it.
    window->BuildIgnoreMenu();
    window->IgnoreItemClick(ignoreItem(*window, "Dust & Dawn"));
    EXPECT_TRUE(moduleButton(*window, "dust & DAWN")->isHidden());
}

// The first window is destroyed before the second is created, so the second can know the hidden
// module and the mode only from what was stored. There is no settle() in between: storing must not
// depend on an idle moment.
TEST_F(MainWindowTest, IgnoreListSurvivesARestart) {
    {
        auto window = fixture.create();
        window->IgnoreItemClick(ignoreItem(*window, "Quorvel Glance"));
        window->setExitingmode(em_minimize);
    }
    auto window = fixture.create({"/minimize"});
    settle();
    EXPECT_TRUE(moduleButton(*window, "Quorvel Glance")->isHidden());
    EXPECT_FALSE(moduleButton(*window, "Quorvel Slab")->isHidden());
    EXPECT_EQ(window->exitingmode(), em_minimize);
}

TEST_F(MainWindowTest, ShortcutsAreWrittenForBothFolders) {
    auto window = fixture.create();
    const auto writer = platform::createSystemShortcutWriter();
    // The second round writes over existing shortcuts, which must work as well as the first.
    for (int round = 0; round < 2; ++round) {
        window->CreateAutostartActionExecute();
        window->CreateDesktopActionExecute();
    }
    const QString autostart =
        QString::fromStdU16String(writer->location(platform::ShortcutFolder::Startup).u16string());
    const QString desktop =
        QString::fromStdU16String(writer->location(platform::ShortcutFolder::Desktop).u16string());
    // Stops before reading if the folders lie outside the test home, where the files would belong
    // to the real user.
    ASSERT_TRUE(autostart.startsWith(home.path()));
    ASSERT_TRUE(desktop.startsWith(home.path()));
    const QByteArray autostartEntry = readFile(autostart);
    const QByteArray desktopEntry = readFile(desktop);
    EXPECT_TRUE(autostartEntry.contains("/minimize"));
    EXPECT_FALSE(desktopEntry.contains("/minimize"));
    EXPECT_TRUE(desktopEntry.contains(QCoreApplication::applicationFilePath().toUtf8()));
}

TEST_F(MainWindowTest, ToolBarButtonsShareItsWidth) {
    auto window = fixture.create();
    settle();
    auto* toolbar = window->findChild<QWidget*>("ToolBar1");
    auto* update = window->findChild<QToolButton*>("UpdateButton");
    auto* website = window->findChild<QToolButton*>("WebsiteButton");
    // Both widths give 288 by integer division: with 577 one pixel is left over at the right, with
    // 576 the buttons fill the bar exactly.
    for (int width : {577, 576}) {
        toolbar->resize(width, toolbar->height());
        // Delivers posted layout events, so that the new widths are in place before they are read.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(update->width(), width / 2);
        EXPECT_EQ(website->width(), width / 2);
        EXPECT_EQ(website->x(), width / 2);
    }
}

TEST_F(MainWindowTest, WindowIsTheGridPlusItsFrameCentredOnTheScreen) {
    auto window = fixture.create();
    settle();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QSize cell = moduleButton(*window, 0)->size();
    // Menu bar above the panel; progress bar, tool bar and status bar below it; nothing beside it.
    const int frameHeight = window->menuBar()->height() + window->findChild<QProgressBar*>()->height() +
                            window->findChild<QWidget*>("ToolBar1")->height() + window->statusBar()->height();
    EXPECT_EQ(window->findChild<QProgressBar*>()->height(), 17);
    EXPECT_EQ(window->findChild<QWidget*>("ToolBar1")->height(), 48);
    const struct {
        int visible, columns, rows;
    } cases[] = {{12, 4, 3}, {6, 3, 2}, {4, 2, 2}, {1, 2, 1}, {0, 2, 1}, {12, 4, 3}};
    // The last row returns to 12 modules to show that a window that has shrunk also grows back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.visible);
        for (int i = 0; i < window->applist().Count(); ++i)
            window->applist().GetItem(i)->setHidden(i >= c.visible);
        window->ArrangeButtons();
        const QSize size(c.columns * cell.width(), c.rows * cell.height() + frameHeight);
        EXPECT_EQ(window->iconPanel()->size(), QSize(c.columns * cell.width(), c.rows * cell.height()));
        EXPECT_EQ(window->size(), size);
        EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
        // Centres on the full screen area, not on the part left by task bars. On a screen 800 wide
        // starting at 0, a window 576 wide goes to x = (800 - 576) / 2 = 112.
        EXPECT_EQ(window->pos(), QPoint(screen.x() + (screen.width() - size.width()) / 2,
                                        screen.y() + (screen.height() - size.height()) / 2));
    }
}

TEST_F(MainWindowTest, WebsiteIsTheServerAddressWithoutItsSlash) {
    const struct {
        const char* base;
        QString opened;
    } cases[] = {
        {"", "https://updates.quorvel.example"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8080/quorvel/", "http://127.0.0.1:8080/quorvel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // The fixture's shell collects the opened addresses across rows, so the list is emptied to
        // leave just this row's.
        fixture.shell->opened.clear();
        qputenv("QUORVEL_SERVER_URL", c.base);
        auto window = fixture.create();
        qunsetenv("QUORVEL_SERVER_URL");
        window->findChild<QToolButton*>("WebsiteButton")->click();
        EXPECT_EQ(fixture.shell->opened, QStringList{c.opened});
    }
}

TEST_F(MainWindowTest, ShortcutFieldsReadBack) {
    auto window = fixture.create();
    const auto writer = platform::createSystemShortcutWriter();
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const struct {
        platform::ShortcutFolder folder;
        std::function<void()> create;
        QString exec;
    } cases[] = {
        {platform::ShortcutFolder::Startup, [&] { window->CreateAutostartActionExecute(); },
         "\"" + exe.absoluteFilePath() + "\" /minimize"},
        {platform::ShortcutFolder::Desktop, [&] { window->CreateDesktopActionExecute(); },
         "\"" + exe.absoluteFilePath() + "\""},
    };
    for (const auto& c : cases) {
        c.create();
        const QString file = QString::fromStdU16String(writer->location(c.folder).u16string());
        SCOPED_TRACE(file.toStdString());
        QMap<QString, QString> fields;
        for (const QByteArray& line : readFile(file).split('\n')) {
            // Splits at the first equals sign, so a value may contain more of them. A line without
            // one gives -1 and is skipped, as a section header is; a line that starts with one has
            // no key and is skipped too.
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                fields.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
        EXPECT_EQ(fields.value("Exec"), c.exec);
        EXPECT_EQ(fields.value("Path"), exe.absolutePath() + "/");
        EXPECT_EQ(fields.value("Comment"), "Quorvel Updater for Quorvel");
    }
}

// Each table row is a count followed by the expected columns and rows. Primes give a single row,
// and squares such as 16 give equal sides.
TEST(Grid, FindGridFactors) {
    const int table[][3] = {{2, 2, 1},  {3, 3, 1},  {4, 2, 2},  {5, 5, 1},   {6, 3, 2},  {7, 7, 1},
                            {8, 4, 2},  {9, 3, 3},  {10, 5, 2}, {11, 11, 1}, {12, 4, 3}, {13, 13, 1},
                            {14, 7, 2}, {15, 5, 3}, {16, 4, 4}, {18, 6, 3},  {20, 5, 4}, {24, 6, 4}};
    for (const auto& row : table) {
        const auto grid = FindGridFactors(row[0]);
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->columns, row[1]) << row[0];
        EXPECT_EQ(grid->rows, row[2]) << row[0];
    }
    EXPECT_FALSE(FindGridFactors(0));
    EXPECT_FALSE(FindGridFactors(-3));
    // Beyond the table, the definition itself: the middle of the ordered divisors (the lower of two).
    for (int n : {1, 25, 97, 255, 256, 257, 360, 997, 1001, 4096, 9973, 10000, 65536}) {
        std::vector<int> divisors;
        for (int d = 1; d <= n; ++d) {
            if (n % d == 0)
                divisors.push_back(d);
        }
        // For 360 there are 24 divisors, so the index is 23 / 2 = 11, the divisor there is 18, and
        // the grid is 20 columns by 18 rows. A prime such as 97 has two divisors, index 0, and so
        // one row.
        const int rows = divisors[(divisors.size() - 1) / 2];
        const auto grid = FindGridFactors(n);
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->rows, rows) << n;
        EXPECT_EQ(grid->columns, n / rows) << n;
    }
}

// Cells are 144 wide. Seven in a row need 1008: that fits 1366 but not 1000, where a grid of 8
// cells, 4 by 2, is expected. Thirteen in a row need 1872, so on 1366 the answer is the 7 by 2
// grid of 14 cells. Eleven need 1584, which fits 1920 only. A count of 0 or 1 still gets two
// columns.
TEST(Grid, ChooseGridWidensUntilTheWindowFits) {
    const struct {
        int count, screen, columns, rows;
    } cases[] = {
        {12, 1366, 4, 3},
        {13, 1366, 7, 2},
        {7, 1366, 7, 1},
        {7, 1000, 4, 2},
        {1, 1366, 2, 1},
        {0, 1366, 2, 1},
        {11, 1366, 4, 3},
        {11, 1920, 11, 1},
        // No grid fits a screen narrower than two cells: the search still ends, on the narrowest grid.
        {5, 200, 3, 2},
    };
    for (const auto& c : cases) {
        const GridFactors grid = ChooseGrid(c.count, 144, 0, c.screen);
        EXPECT_EQ(grid.columns, c.columns) << c.count << " on " << c.screen;
        EXPECT_EQ(grid.rows, c.rows) << c.count << " on " << c.screen;
    }
}

TEST_F(MainWindowTest, TheDialogsAreMadeWhenFirstNeededAndKept) {
    auto window = fixture.create();
    EXPECT_EQ(window->findChild<Toptionsform*>(), nullptr) << "a start builds no dialog";
    EXPECT_EQ(window->findChild<TExitingForm*>(), nullptr);
    std::vector<Toptionsform*> shown;
    for (int i = 0; i < 2; ++i) {
        // Armed before Options1Click, which blocks until the dialog is closed. The callback notes
        // the dialog's address and rejects it, so the loop can open it a second time and the two
        // addresses can be compared.
        QTimer::singleShot(0, window.get(), [&] {
            auto* dialog = window->findChild<Toptionsform*>();
            ASSERT_TRUE(dialog && dialog->isVisible());
            shown.push_back(dialog);
            dialog->reject();
        });
        window->Options1Click();
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], shown[1]) << "made once, then kept";
    EXPECT_EQ(window->findChildren<Toptionsform*>().size(), 1);
}
