/*
 * Drives the message boxes of WidgetPrompts from inside their own modal loops. A test queues an
 * action with whenBoxOpens and only then makes the blocking call; the action checks the open box
 * and closes it, which lets the call return. That order is required: a box opened with nothing
 * queued would wait for a user.
 */
#include "ui/prompts.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Acts on the message box as soon as it is open.
void whenBoxOpens(const std::function<void(QMessageBox*)>& act) {
    // The zero timer cannot fire before an event loop runs, and the next one to run is the box's
    // own. act is captured by copy because whenBoxOpens has returned by then.
    QTimer::singleShot(0, qApp, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        act(box);
    });
}

QPushButton* buttonWithText(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

} // namespace

TEST(Prompts, ConfirmationOffersYesNoCancelAndBreaksLinesAtCarriageReturns) {
    const struct {
        const char* press; // a button's text, or "Escape"
        Prompts::Answer answer;
    } cases[] = {{"&Yes", Prompts::Answer::Yes},
                 {"&No", Prompts::Answer::No},
                 {"Cancel", Prompts::Answer::Cancel},
                 {"Escape", Prompts::Answer::Cancel}};
    WidgetPrompts prompts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.press);
        whenBoxOpens([&c](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), "Confirm");
            EXPECT_EQ(box->text(), "first line\nsecond line");
            EXPECT_EQ(box->defaultButton(), buttonWithText(box, "&Yes"));
            EXPECT_EQ(box->buttons().size(), 3);
            // Escape has no button of its own, so it goes to the box as a key and must give the
            // same answer as Cancel.
            if (QString(c.press) == "Escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                buttonWithText(box, c.press)->click();
        });
        EXPECT_EQ(prompts.confirm(nullptr, "first line\rsecond line"), c.answer);
    }
}

TEST(Prompts, InformationIsTitledWithTheProgramName) {
    QApplication::setApplicationDisplayName("Quorvel Updater");
    WidgetPrompts prompts;
    whenBoxOpens([](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Quorvel Updater");
        EXPECT_EQ(box->text(), "Download failed");
        EXPECT_EQ(box->buttons().size(), 1);
        box->buttons().first()->click();
    });
    prompts.information(nullptr, "Download failed");
}

// A name from the list is text, never markup: neither bold nor a picture fetched from a local file.
TEST(Prompts, TextFromTheListIsShownLiterally) {
    const QString name = QStringLiteral("<b>Rich</b><img src='file:///etc/x'>");
    const QString question = name + " is not installed. Do you want to download\rthe latest version?";
    WidgetPrompts prompts;
    const std::function<void()> asks[] = {
        [&] { prompts.confirm(nullptr, question); },
        [&] { prompts.information(nullptr, name + " is not yet available!"); }};
    for (const auto& ask : asks) {
        whenBoxOpens([&name](QMessageBox* box) {
            // box->text() gives the string back however it is drawn, so the label inside, found by
            // Qt's own object name, is asked for its format.
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_TRUE(label->text().startsWith(name)) << label->text().toStdString();
            // Closes either kind of box, whichever buttons it has.
            box->reject();
        });
        ask();
    }
}
