/*
 * These tests drive a whole window the way a keyboard or screen reader user meets it: key clicks
 * go to the focused widget, and names, descriptions and values are read back through QAccessible.
 * The fixture writes the hub's registry entry, then creates and activates the window, in that
 * order, before a test body runs. From there a test changes records, imported lists or the focus
 * and compares the result with the expected text, focused button or tab stop. The grid tests look
 * at the same state from three sides, which have to agree: the focus widget, the buttons' focus
 * policies and the current button of GridKeyboard.
 */
#include "ui_test_support.h"

#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "platform/registry.h"
#include "ui/grid_keyboard.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString DemoDir = QStringLiteral(QUORVEL_DEMO_DIR);

QString accessibleText(QObject* object, QAccessible::Text which) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    // An object without an interface yields a marker text instead of a null dereference, so the
    // comparison fails with a readable message.
    return iface ? iface->text(which) : QStringLiteral("<no interface>");
}

class AccessibleGridTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the window goes before the fixture that made it,
    // and the test home goes last.
    ScopedTestHome home;
    WindowFixture fixture;
    std::unique_ptr<TForm1> window;

    void SetUp() override {
        auto registry = platform::openCurrentUserRegistry();
        auto key = registry->openKey(u"Software\\Quorvel\\QuorvelHub\\", platform::RegAccess::Write, true);
        // Written before the window is created, so that the hub counts as installed from the
        // start: the first step of the state test expects "installed 1" without having done
        // anything.
        ASSERT_TRUE(key && key->writeString(u"Path", (DemoDir + "/pe/hub.exe").toStdU16String())); // 1.0
        window = fixture.create();
        settle();
        QApplication::setActiveWindow(window.get());
        // Without an active window setFocus() does not show up in QApplication::focusWidget(), on
        // which the keyboard tests rest. A failed ASSERT in SetUp keeps the test body from
        // running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    Tappbutton* module(int index) const { return moduleButton(*window, index); }
    GridKeyboard* grid() const { return window->iconPanel()->findChild<GridKeyboard*>(); }

    // Puts the header row in front, so callers pass data rows only. A failed ASSERT leaves just
    // this helper, not the test that called it.
    void importList(const QStringList& rows) {
        ASSERT_TRUE(window->ImportConfiguration(
            QStringList{"| Application: | Version: | Icon file: | Download file: | Registry key: |"} + rows));
    }

    // Counts the buttons Tab can land on. The mask is applied before the conditional, and
    // Qt::StrongFocus contains the TabFocus bit, so a button that takes focus by click alone adds
    // 0.
    int tabStops() const {
        int stops = 0;
        for (int i = 0; i < window->applist().Count(); ++i)
            stops += module(i)->focusPolicy() & Qt::TabFocus ? 1 : 0;
        return stops;
    }
};

TEST_F(AccessibleGridTest, NamesAndDescriptionsFollowEveryStateChange) {
    Tappbutton* hub = moduleButton(*window, "Quorvel Hub");
    Tappbutton* easel = moduleButton(*window, "Quorvel Easel");
    const QString hubHint = QString::fromUtf16(KnownApps[at_quorvelhub].hint);

    struct Step {
        const char* what;
        std::function<void()> act;
        QString hub;
        QString easel;
    };
    // The steps run in order on one window and build on each other. The third list names only the
    // hub, so the easel still shows the 1.5 it got from the second; the fourth names only the
    // easel, so the hub stays up to date.
    const std::vector<Step> steps = {
        {"at start", [] {}, "installed 1", "not installed"},
        {"a list with newer versions",
         [&] {
             importList({"| Quorvel Hub | 2 |  | setup/hub.exe | Quorvel\\QuorvelHub\\ |",
                         "| Quorvel Easel | 1.5 |  | setup/easel.exe | Quorvel\\QuorvelEasel\\ |"});
         },
         "out of date: installed 1, available 2", "not installed: available 1.5"},
        {"a list with the installed version",
         [&] { importList({"| Quorvel Hub | 1.0 |  | setup/hub.exe | Quorvel\\QuorvelHub\\ |"}); },
         "up to date: installed 1, available 1", "not installed: available 1.5"},
        {"a module without a key in the registry",
         [&] { importList({"| Quorvel Easel | 1.5 |  | setup/easel.exe |  |"}); },
         "up to date: installed 1, available 1", "not available"},
        {"being checked", [&] { hub->record().setAppstate(as_undetermined); }, "checking...",
         "not available"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(accessibleText(hub, QAccessible::Name), "Quorvel Hub");
        EXPECT_EQ(accessibleText(hub, QAccessible::Description), step.hub);
        EXPECT_EQ(accessibleText(easel, QAccessible::Name), "Quorvel Easel");
        EXPECT_EQ(accessibleText(easel, QAccessible::Description), step.easel);
        EXPECT_EQ(hub->toolTip(), hubHint + "\n" + step.hub);
    }
    EXPECT_EQ(accessibleText(hub, QAccessible::Name), "Quorvel Hub") << "not the caption with its version";
    EXPECT_EQ(hub->text(), "Quorvel Hub v1");
}

TEST_F(AccessibleGridTest, TheGridIsOneTabStopWalkedWithTheArrowKeys) {
    ASSERT_TRUE(grid());
    EXPECT_EQ(tabStops(), 1);
    EXPECT_EQ(grid()->current(), module(0));

    // Tab reaches the grid once, at its first button.
    QWidget* start = window->findChild<QWidget*>("WebsiteButton");
    start->setFocus(Qt::TabFocusReason);
    QList<QWidget*> visits;
    for (int i = 0; i < 6; ++i) {
        // The receiver is looked up again for each press, because the previous Tab has moved the
        // focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visits.append(QApplication::focusWidget());
    }
    EXPECT_EQ(visits.count(module(0)), 2) << "Tab stops at the grid once per round of three";
    for (int i = 1; i < 12; ++i)
        EXPECT_FALSE(visits.contains(module(i))) << i;

    struct Move {
        Qt::Key key;
        int to;
    };
    // 4 x 3, in list order row by row.
    module(0)->setFocus(Qt::TabFocusReason);
    // With four buttons in a row, Down adds 4: 1 to 5 to 9, and once more stays at 9 because there
    // is no fourth row. Right and Left follow list order across row ends (7 to 8 and back), and
    // both ends of the list hold, so Right at 11 and Left at 0 do nothing.
    const std::vector<Move> moves = {
        {Qt::Key_Right, 1}, {Qt::Key_Down, 5},   {Qt::Key_Down, 9}, {Qt::Key_Down, 9},  {Qt::Key_Right, 10},
        {Qt::Key_End, 11},  {Qt::Key_Right, 11}, {Qt::Key_Up, 7},   {Qt::Key_Right, 8}, {Qt::Key_Left, 7},
        {Qt::Key_Home, 0},  {Qt::Key_Left, 0},   {Qt::Key_Up, 0},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(::testing::Message() << "key " << move.key << " to " << move.to);
        QTest::keyClick(QApplication::focusWidget(), move.key);
        EXPECT_EQ(QApplication::focusWidget(), module(move.to));
        EXPECT_EQ(tabStops(), 1);
        EXPECT_EQ(grid()->current(), module(move.to));
    }

    // Away and back: the tab stop is where the focus was last.
    module(6)->setFocus(Qt::OtherFocusReason);
    // Tab leaves the grid although module 7 comes next in it, since 6 alone is a tab stop. Here
    // the focus was set directly, so the stop has to follow the focus and not only the arrow keys.
    QTest::keyClick(module(6), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), module(6));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), module(6));
}

TEST_F(AccessibleGridTest, HiddenModulesAreSkippedAndTheTabStopMoves) {
    module(0)->setFocus(Qt::TabFocusReason);
    module(1)->record().setHidden(true);
    window->ArrangeButtons();
    QTest::keyClick(module(0), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), module(2));

    // The module holding the tab stop goes onto the ignore list: the first visible one takes it.
    module(2)->record().setHidden(true);
    // The focus had moved the tab stop to module 2, which is now hidden. Modules 0 and 3 to 11
    // remain, ten buttons, and 0 is the first of them.
    window->ArrangeButtons();
    EXPECT_EQ(tabStops(), 1);
    EXPECT_EQ(grid()->current(), module(0));
    module(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(module(0), Qt::Key_End);
    EXPECT_EQ(QApplication::focusWidget(), module(11));
    const QList<QAbstractButton*> order = grid()->buttons();
    EXPECT_EQ(order.size(), 10);
    EXPECT_FALSE(order.contains(module(1)));
}

TEST_F(AccessibleGridTest, EnterAndSpacePressTheFocusedButton) {
    Tappbutton* easel = moduleButton(*window, "Quorvel Easel");
    ASSERT_EQ(easel->record().appstate(), as_notinstalled);
    easel->setFocus(Qt::TabFocusReason);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        // Cleared for each key, so that a size of 1 means this key pressed the button exactly
        // once.
        fixture.prompts->messages.clear();
        QTest::keyClick(easel, key);
        ASSERT_EQ(fixture.prompts->messages.size(), 1);
        EXPECT_TRUE(fixture.prompts->messages.first().startsWith("Quorvel Easel is not installed!"));
    }
}

TEST_F(AccessibleGridTest, TheFocusIsDrawnOnThePicture) {
    Tappbutton* hub = module(0);
    const QRgb highlight = hub->palette().color(QPalette::Highlight).rgb();
    const auto highlighted = [&] {
        // RGB32 pixels read back as fully opaque, as does QColor::rgb(), so the two compare
        // exactly. The lowest quarter of the button is left out of the count.
        const QImage image = hub->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < image.height() * 3 / 4; ++y) {
            for (int x = 0; x < image.width(); ++x)
                count += image.pixel(x, y) == highlight ? 1 : 0;
        }
        return count;
    };
    module(1)->setFocus(Qt::TabFocusReason);
    // The baseline is taken with the focus on a neighbour, so highlight pixels that are there
    // anyway cancel out. The two upright sides of a frame alone give twice the icon height, 256
    // pixels for an icon 128 high.
    const int unfocused = highlighted();
    hub->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(hub->hasFocus());
    EXPECT_GE(highlighted() - unfocused, 2 * hub->iconSize().height()) << "a frame round the picture";
}

TEST_F(AccessibleGridTest, StatusLineAndProgressBarAreReadable) {
    QStatusBar* status = window->statusBar();
    status->showMessage("download complete");
    EXPECT_EQ(accessibleText(status, QAccessible::Name), "download complete");
    // A second message shows that the name follows the current text and is not kept from the
    // first.
    status->showMessage("Connecting to 127.0.0.1...");
    EXPECT_EQ(accessibleText(status, QAccessible::Name), "Connecting to 127.0.0.1...");

    auto* bar = window->findChild<QProgressBar*>("ProgressBar1");
    bar->setMaximum(200);
    bar->setValue(50);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
    // An interface may exist without a value interface, so both are checked before use. The
    // expected value is the raw 50 of 200, not 25 percent.
    ASSERT_TRUE(iface && iface->valueInterface());
    EXPECT_EQ(iface->role(), QAccessible::ProgressBar);
    EXPECT_EQ(iface->text(QAccessible::Name), "Download progress");
    EXPECT_EQ(iface->valueInterface()->currentValue().toInt(), 50);
    EXPECT_EQ(iface->valueInterface()->maximumValue().toInt(), 200);
}

} // namespace
