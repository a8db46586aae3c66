/*
 * Runs the options and exit dialogs modally and checks what they show, what Execute returns and
 * what it does to the caller's variables. The modal tests are tables: for each row answerWhenShown
 * arms a zero timer, Execute then blocks in its own event loop, and the timer fires inside it,
 * records the state, makes the row's click and closes the dialog. One dialog object serves a whole
 * table, so what it carries from row to row is tested too. The tests on looks only show the
 * dialogs and compare texts, sizes, tab order and position.
 */
#include "ui/exiting_form.h"
#include "ui/options_form.h"

#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace quorvel;

namespace {

enum class Answer { Ok, Cancel, Escape, CloseButton, Enter };

// Text for failure messages. The switch has no default, so a compiler that warns about unhandled
// enumerators can point here when Answer grows.
const char* answerName(Answer answer) {
    switch (answer) {
    case Answer::Ok:
        return "OK";
    case Answer::Cancel:
        return "Cancel";
    case Answer::Escape:
        return "Escape";
    case Answer::CloseButton:
        return "close button";
    case Answer::Enter:
        return "Enter";
    }
    return "";
}

// Answers the dialog once it runs modally: first look (and maybe click a choice), then close it as told.
void answerWhenShown(QDialog& dialog, const char* okName, const char* cancelName, Answer answer,
                     const std::function<void()>& meanwhile) {
    // Has to be armed before Execute is called, since Execute does not return until the dialog
    // closes; the timer fires once the dialog's event loop runs. The callback is copied, but the
    // locals it refers to must live until Execute returns.
    QTimer::singleShot(0, &dialog, [&dialog, okName, cancelName, answer, meanwhile] {
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.isModal());
        QApplication::setActiveWindow(&dialog);
        if (meanwhile)
            meanwhile();
        switch (answer) {
        case Answer::Ok:
            QTest::mouseClick(dialog.findChild<QPushButton*>(okName), Qt::LeftButton);
            break;
        case Answer::Cancel:
            QTest::mouseClick(dialog.findChild<QPushButton*>(cancelName), Qt::LeftButton);
            break;
        case Answer::Escape:
            QTest::keyClick(&dialog, Qt::Key_Escape);
            break;
        case Answer::CloseButton:
            dialog.close();
            break;
        case Answer::Enter:
            // The key goes to the focused control, which may handle it itself: a focused Cancel
            // button turns Enter into a rejection. With no focused control the dialog gets it.
            QTest::keyClick(dialog.focusWidget() ? dialog.focusWidget() : &dialog, Qt::Key_Return);
            break;
        }
        // A dialog that ignored its answer would otherwise hang the test.
        if (dialog.isVisible()) {
            ADD_FAILURE() << answerName(answer) << " left the dialog open";
            dialog.done(QDialog::Rejected);
        }
    });
}

// Gives the object name of the first checked radio button at any depth, or a null string if none
// is checked. Two checked at once would go unnoticed here.
QString checkedRadio(const QDialog& dialog) {
    for (const QRadioButton* radio : dialog.findChildren<QRadioButton*>()) {
        if (radio->isChecked())
            return radio->objectName();
    }
    return {};
}

// The controls in tab order, from the first one after the dialog itself.
QStringList tabOrder(const QDialog& dialog) {
    QStringList order;
    for (QWidget* w = dialog.nextInFocusChain(); w && w != &dialog; w = w->nextInFocusChain()) {
        // The policy is a set of bits: StrongFocus is 11 and contains the TabFocus bit 1,
        // ClickFocus is 2 and does not. Widgets without a focus policy, such as plain labels, drop
        // out too.
        if (w->focusPolicy() & Qt::TabFocus)
            order.append(w->objectName());
    }
    return order;
}

// The controls that Tab visits in the shown dialog, from the one that has the focus first, until the focus
// comes round again. A group of radio buttons is one stop; arrows move inside it.
QStringList tabVisits(QDialog& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    // The marker matches no object name, so the caller's comparison fails and prints the reason
    // instead of an unexplained short list.
    if (!QTest::qWaitForWindowActive(&dialog))
        return {QStringLiteral("<window not active>")};
    QStringList visits;
    QWidget* first = dialog.focusWidget();
    // The limit of ten visits ends the loop if the focus never returns to the first control, for
    // instance when it sticks on a later one.
    for (QWidget* current = first; current && visits.size() < 10;) {
        visits.append(current->objectName());
        QTest::keyClick(current, Qt::Key_Tab);
        current = dialog.focusWidget();
        if (current == first)
            break;
    }
    dialog.hide();
    return visits;
}

struct ControlText {
    const char* name;
    QString text;
};

// What a dialog must look like in every way a test can read: caption, font, size, texts of its controls.
void expectLooks(QDialog& dialog, const QString& caption, QSize clientSize,
                 const std::vector<ControlText>& texts) {
    dialog.show();
    // An ASSERT leaves only this helper, not the test that called it, so the caller's further
    // checks still run after a failure here.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), caption);
    EXPECT_EQ(dialog.font().family(), "Arial");
    EXPECT_EQ(dialog.font().pixelSize(), 13);
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_EQ(dialog.size(), clientSize);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "fixed size";
    for (const ControlText& control : texts) {
        const QObject* child = dialog.findChild<QObject*>(control.name);
        ASSERT_TRUE(child) << control.name;
        QString text;
        if (const auto* button = qobject_cast<const QAbstractButton*>(child))
            text = button->text();
        else if (const auto* label = qobject_cast<const QLabel*>(child))
            text = label->text();
        EXPECT_EQ(text, control.text) << control.name;
        // Nothing may be cut off: each control gets at least the room it asks for.
        if (const auto* widget = qobject_cast<const QWidget*>(child)) {
            // A wrapping label may rightly be narrower than its text on one line, so the width
            // check would say nothing about it.
            const bool wraps =
                qobject_cast<const QLabel*>(child) && static_cast<const QLabel*>(child)->wordWrap();
            if (!wraps) {
                EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << control.name;
            }
        }
    }
    const QWidget* bar = dialog.findChild<QWidget*>("ToolBar1");
    ASSERT_TRUE(bar);
    // bottom() is y + height - 1, so a dialog 172 high ends at 171. geometry() is relative to the
    // parent, so this comparison suits a bar placed directly in the dialog.
    EXPECT_EQ(bar->geometry().bottom(), dialog.rect().bottom()) << "the buttons sit on a bar at the bottom";
    dialog.hide();
}

void expectCentredOver(QDialog& dialog, const QWidget& window) {
    dialog.show();
    QTest::qWait(0);
    const QPoint offset = dialog.frameGeometry().center() - window.frameGeometry().center();
    // Sum of both distances: (2, -1) gives 3 and passes, (3, 2) gives 5 and fails. The slack
    // covers rounding of the two centres.
    EXPECT_LE(offset.manhattanLength(), 4)
        << "dialog centre off the window's by " << offset.x() << "," << offset.y();
    dialog.hide();
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        window.setGeometry(200, 150, 640, 480);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Parent of the dialogs, which are locals of the test bodies. They are destroyed before the
    // fixture and so detach in time; a parent that went first would try to delete objects living
    // on the stack.
    QWidget window;
};

// The mode goes in by reference: it selects the radio button on opening and changes on OK or Enter
// only. Row two opens on em_dialog, clicks the exit choice, and OK makes the variable em_exit.
// Most rows that do not accept also click another choice, so an early write-back would be caught.
TEST_F(Dialogs, OptionsShowTheCurrentModeAndChangeItOnlyOnOk) {
    Toptionsform optionsform(&window);
    struct Case {
        Texitingmode mode;
        const char* shown;  // the radio checked when the dialog opens
        const char* choose; // the radio the user clicks, or none
        Answer answer;
        bool accepted;
        Texitingmode after;
    };
    // One dialog for all rows, as in the program: what a row leaves behind must not show in the next.
    const std::vector<Case> cases = {
        {em_minimize, "exit_minimize_checkbox", nullptr, Answer::Ok, true, em_minimize},
        {em_dialog, "exit_opendialog_checkbox", "exit_exitprogram_checkbox", Answer::Ok, true, em_exit},
        {em_exit, "exit_exitprogram_checkbox", "exit_minimize_checkbox", Answer::Ok, true, em_minimize},
        {em_minimize, "exit_minimize_checkbox", "exit_opendialog_checkbox", Answer::Ok, true, em_dialog},
        {em_minimize, "exit_minimize_checkbox", "exit_opendialog_checkbox", Answer::Cancel, false,
         em_minimize},
        {em_minimize, "exit_minimize_checkbox", "exit_exitprogram_checkbox", Answer::Escape, false,
         em_minimize},
        {em_exit, "exit_exitprogram_checkbox", "exit_opendialog_checkbox", Answer::CloseButton, false,
         em_exit},
        {em_dialog, "exit_opendialog_checkbox", "exit_minimize_checkbox", Answer::Cancel, false, em_dialog},
        {em_dialog, "exit_opendialog_checkbox", nullptr, Answer::Cancel, false, em_dialog},
        {em_exit, "exit_exitprogram_checkbox", "exit_minimize_checkbox", Answer::Enter, true, em_minimize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << ", " << (c.choose ? c.choose : "-")
                                          << ", " << answerName(c.answer));
        QString shown;
        answerWhenShown(optionsform, "BitBtn1", "BitBtn2", c.answer, [&] {
            shown = checkedRadio(optionsform);
            if (c.choose)
                QTest::mouseClick(optionsform.findChild<QRadioButton*>(c.choose), Qt::LeftButton);
        });
        Texitingmode mode = c.mode;
        EXPECT_EQ(optionsform.Execute(mode), c.accepted);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(mode, c.after);
    }
}

// The second variable follows the same rule as the mode: starting at true and clicked, it stays
// true after Cancel but becomes false after Enter.
TEST_F(Dialogs, OptionsAutoCheckShownAndChangedOnlyOnOk) {
    Toptionsform optionsform(&window);
    struct Case {
        bool before;
        bool click;
        Answer answer;
        bool accepted;
        bool after;
    };
    const std::vector<Case> cases = {
        {false, true, Answer::Ok, true, true},     {true, false, Answer::Ok, true, true},
        {true, true, Answer::Cancel, false, true}, {false, true, Answer::Escape, false, false},
        {true, true, Answer::Enter, true, false},  {false, false, Answer::Ok, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.before << (c.click ? " clicked, " : ", ") << answerName(c.answer));
        // Starts as the opposite of the expected value, so the comparison fails if the callback
        // never runs.
        bool shown = !c.before;
        answerWhenShown(optionsform, "BitBtn1", "BitBtn2", c.answer, [&] {
            auto* box = optionsform.findChild<QCheckBox*>("autocheck_checkbox");
            shown = box->isChecked();
            // Clicks near the left edge at half height. A check box reacts only on its box and
            // text, and the middle of a wide widget may lie beyond them.
            if (c.click)
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        });
        // No radio button is clicked in this test, so the mode must come back unchanged whatever
        // the answer.
        Texitingmode mode = em_exit;
        bool autoCheck = c.before;
        EXPECT_EQ(optionsform.Execute(mode, autoCheck), c.accepted);
        EXPECT_EQ(shown, c.before);
        EXPECT_EQ(autoCheck, c.after);
        EXPECT_EQ(mode, em_exit);
    }
}

TEST_F(Dialogs, OptionsModeProperty) {
    Toptionsform optionsform(&window);
    EXPECT_EQ(optionsform.exitingmode(), em_dialog) << "the first choice is checked when made";
    // em_minimize comes twice in a row to cover setting the mode that is already set.
    for (const Texitingmode mode : {em_exit, em_minimize, em_minimize, em_dialog}) {
        optionsform.Setexitingmode(mode);
        EXPECT_EQ(optionsform.Getexitingmode(), mode);
        EXPECT_EQ(optionsform.exitingmode(), mode);
        int checked = 0;
        for (const QRadioButton* radio : optionsform.findChildren<QRadioButton*>())
            checked += radio->isChecked() ? 1 : 0;
        EXPECT_EQ(checked, 1);
    }
}

// Unlike the options dialog, this one does not show the value it is given. In every row that value
// is the opposite of the radio button checked at the end, so a write after Cancel or a missing
// write after OK shows up. Row three clicks CloseRadioButton and cancels: the variable stays
// ex_exit, yet row four opens with CloseRadioButton checked.
TEST_F(Dialogs, ExitDialogAnswersOnlyOnOkAndKeepsItsChoice) {
    TExitingForm exitingForm(&window);
    struct Case {
        const char* shown;
        const char* choose;
        Answer answer;
        TExiting before; // what the caller's variable holds; only OK may change it
        bool accepted;
        TExiting after;
    };
    // In sequence on one dialog: each opening shows the choice the previous one left, also after Cancel.
    // Enter presses the button that has the focus, else OK; the dialog opens with the focus on Cancel.
    const std::vector<Case> cases = {
        {"ExitRadioButton", nullptr, Answer::Enter, ex_keep, false, ex_keep},
        {"ExitRadioButton", nullptr, Answer::Ok, ex_keep, true, ex_exit},
        {"ExitRadioButton", "CloseRadioButton", Answer::Cancel, ex_exit, false, ex_exit},
        {"CloseRadioButton", nullptr, Answer::Ok, ex_exit, true, ex_keep},
        {"CloseRadioButton", "ExitRadioButton", Answer::Escape, ex_keep, false, ex_keep},
        {"ExitRadioButton", "CloseRadioButton", Answer::CloseButton, ex_exit, false, ex_exit},
        {"CloseRadioButton", "ExitRadioButton", Answer::Ok, ex_keep, true, ex_exit},
        {"ExitRadioButton", "CloseRadioButton", Answer::Enter, ex_exit, true, ex_keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.choose ? c.choose : "-") << ", " << answerName(c.answer));
        QString shown;
        // In the last row the click moves the focus off Cancel, so Enter accepts; in the first row
        // nothing is clicked and Enter cancels.
        answerWhenShown(exitingForm, "OkButton", "CancelButton", c.answer, [&] {
            shown = checkedRadio(exitingForm);
            if (c.choose)
                QTest::mouseClick(exitingForm.findChild<QRadioButton*>(c.choose), Qt::LeftButton);
        });
        TExiting ex = c.before;
        EXPECT_EQ(exitingForm.Execute(ex), c.accepted);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(ex, c.after);
    }
}

TEST_F(Dialogs, OptionsLooks) {
    Toptionsform optionsform(&window);
    expectLooks(optionsform, "Options ...", {362, 172},
                {{"Label1", "On exiting program ..."},
                 {"exit_opendialog_checkbox", "... open dialog and let the user decide"},
                 {"exit_exitprogram_checkbox", "... always exit program completely without asking"},
                 {"exit_minimize_checkbox", "... always minimize program without asking"},
                 {"autocheck_checkbox", "Check for updates automatically once a day"},
                 {"BitBtn1", "OK"},
                 {"BitBtn2", "&Cancel"}});
    EXPECT_TRUE(optionsform.findChild<QPushButton*>("BitBtn1")->isDefault());
    // The chain lists each radio button on its own; only the real Tab presses in tabVisits treat
    // the group as one stop.
    EXPECT_EQ(tabOrder(optionsform),
              QStringList({"BitBtn1", "BitBtn2", "exit_opendialog_checkbox", "exit_exitprogram_checkbox",
                           "exit_minimize_checkbox", "autocheck_checkbox"}));
    EXPECT_FALSE(optionsform.findChild<QCheckBox*>("autocheck_checkbox")->isChecked()) << "off when made";
    EXPECT_EQ(tabVisits(optionsform).mid(0, 2), QStringList({"BitBtn1", "BitBtn2"}));
    expectCentredOver(optionsform, window);
}

TEST_F(Dialogs, ExitDialogLooks) {
    TExitingForm exitingForm(&window);
    expectLooks(exitingForm, "Confirm exiting method ...", {359, 116},
                {{"Label1", "Please decide how Quorvel Updater shall be exited..."},
                 {"CloseRadioButton", "Minimize to Sys-Tray (keep running)"},
                 {"ExitRadioButton", "Exit Quorvel Updater completely"},
                 {"OkButton", "&OK"},
                 {"CancelButton", "&Cancel"}});
    EXPECT_TRUE(exitingForm.findChild<QPushButton*>("OkButton")->isDefault());
    const auto* label = exitingForm.findChild<QLabel*>("Label1");
    EXPECT_TRUE(label->wordWrap());
    // bottom() is the label's last pixel row, hence the - 1: a bottom of 39 and a radio button at
    // y 56 leave 56 - 39 - 1 = 16 free rows, which just passes.
    EXPECT_GE(exitingForm.findChild<QWidget*>("CloseRadioButton")->y() - label->geometry().bottom() - 1, 16);
    EXPECT_EQ(tabOrder(exitingForm),
              QStringList({"CancelButton", "OkButton", "CloseRadioButton", "ExitRadioButton"}));
    // The focus starts on Cancel although OK is the default button; the first Enter row of the
    // table test depends on it.
    EXPECT_EQ(tabVisits(exitingForm).mid(0, 2), QStringList({"CancelButton", "OkButton"}));
    expectCentredOver(exitingForm, window);
}

} // namespace
