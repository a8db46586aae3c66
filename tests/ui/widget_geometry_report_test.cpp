/*
 * Builds a dialog with four buttons that differ in how they are named and shown, then compares the
 * text of WidgetGeometryReport with lines worked out from the live widgets. The report is
 * tab-separated: window title, object name, readable name, then x, y, width and height. The text
 * is first taken directly from describe(), then read from the file that a WidgetGeometryReport
 * object keeps. The dialog must be visible before either is looked at, since only shown widgets
 * are listed.
 */
#include "test_support.h"
#include "ui/widget_geometry_report.h"
#include "ui_test_support.h"

#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Section 1 is the second tab-separated field, the object name. The first match wins; without one
// the null QString returned compares equal to an empty one, which is how the test expresses "not
// listed".
QString lineOf(const QString& report, const QString& objectName) {
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        if (line.section(QLatin1Char('\t'), 1, 1) == objectName)
            return line;
    }
    return {};
}

QString expectedLine(const QString& title, const QWidget& widget, const QString& name) {
    // Qt gives logical units, the report device pixels: at a ratio of 1.5, x = 40 becomes 60. Size
    // is scaled by the same ratio as position.
    const qreal ratio = widget.devicePixelRatioF();
    const QPoint at = widget.mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7")
        .arg(title, widget.objectName(), name)
        .arg(qRound(at.x() * ratio))
        .arg(qRound(at.y() * ratio))
        .arg(qRound(widget.width() * ratio))
        .arg(qRound(widget.height() * ratio));
}

// An outside check clicks where the report says: each shown named control with its window, the name a
// user reads and its place on the screen; hidden and nameless widgets are not there to be clicked.
TEST(WidgetGeometryReport, NamesEveryShownNamedControlWhereItIsOnTheScreen) {
    QDialog dialog;
    // A tab inside the title would shift every field after it, so the report is expected to show
    // it as a space.
    dialog.setWindowTitle(QStringLiteral("Confirm\tquestion"));
    auto* layout = new QVBoxLayout(&dialog);
    // The "&" marks a keyboard shortcut and is no part of the name a user reads.
    auto* radio = new QRadioButton(QStringLiteral("&Keep running"), &dialog);
    radio->setObjectName(QStringLiteral("KeepRadio"));
    auto* named = new QPushButton(QStringLiteral("Ignored"), &dialog);
    named->setObjectName(QStringLiteral("NamedButton"));
    // The accessible name is expected to win over the button's own text, "Ignored".
    named->setAccessibleName(QStringLiteral("Quorvel Hub"));
    auto* hidden = new QPushButton(QStringLiteral("Hidden"), &dialog);
    hidden->setObjectName(QStringLiteral("HiddenButton"));
    auto* nameless = new QPushButton(QStringLiteral("Nameless"), &dialog);
    for (QWidget* widget : {static_cast<QWidget*>(radio), static_cast<QWidget*>(named),
                            static_cast<QWidget*>(hidden), static_cast<QWidget*>(nameless)})
        layout->addWidget(widget);
    // Hidden explicitly before the dialog is shown, so dialog.show() does not bring it up with its
    // siblings.
    hidden->hide();
    dialog.move(40, 30);
    dialog.show();
    ASSERT_TRUE(test::waitUntil([&] { return dialog.isVisible(); }));

    const QString report = WidgetGeometryReport::describe();
    const QString title = QStringLiteral("Confirm question");
    EXPECT_EQ(lineOf(report, QStringLiteral("KeepRadio")),
              expectedLine(title, *radio, QStringLiteral("Keep running")));
    EXPECT_EQ(lineOf(report, QStringLiteral("NamedButton")),
              expectedLine(title, *named, QStringLiteral("Quorvel Hub")));
    EXPECT_EQ(lineOf(report, QStringLiteral("HiddenButton")), QString());
    // There is no object name to look up here, so the whole text is searched for the caption.
    EXPECT_FALSE(report.contains(QStringLiteral("Nameless")));

    // The file follows the screen: a window that goes takes its controls with it.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("geometry.txt"));
    WidgetGeometryReport written(file);
    // First wait until the line is in the file; otherwise its absence after hide() would prove
    // nothing.
    EXPECT_TRUE(test::waitUntil([&] {
        return !lineOf(QString::fromUtf8(test::readFile(file)), QStringLiteral("KeepRadio")).isEmpty();
    }));
    dialog.hide();
    EXPECT_TRUE(test::waitUntil([&] {
        return lineOf(QString::fromUtf8(test::readFile(file)), QStringLiteral("KeepRadio")).isEmpty();
    }));
}

} // namespace
