/*
 * Puts the question of how to exit into a small modal dialog with two radio buttons and turns the
 * answer into a TExiting value. The constructor builds the widgets, sets tab order and focus, and
 * leaves size and frame to finishDialog. Execute then runs the dialog and reads the radio buttons
 * after it has closed. Nothing resets them in between, so a reused form opens with the choice last
 * made.
 */
#include "exiting_form.h"

#include "ui/dialog_frame.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {
const QSize ClientSize(359, 116);
constexpr int LabelGap = 16;
} // namespace

TExitingForm::TExitingForm(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ExitingForm"));
    setWindowTitle(QStringLiteral("Confirm exiting method ..."));
    setFont(dialogFont());

    // Made first, so that the buttons open the tab order.
    auto* toolBar = new DialogButtonBar(DialogButtonBar::Shade::Gradient, this);
    OkButton = toolBar->addButton(QStringLiteral("&OK"), QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = toolBar->addButton(QStringLiteral("&Cancel"), QStringLiteral("CancelButton"));

    auto* content = new QWidget(this);
    Label1 = new QLabel(QStringLiteral("Please decide how Quorvel Updater shall be exited..."), content);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    CloseRadioButton = new QRadioButton(QStringLiteral("Minimize to Sys-Tray (keep running)"), content);
    CloseRadioButton->setObjectName(QStringLiteral("CloseRadioButton"));
    ExitRadioButton = new QRadioButton(QStringLiteral("Exit Quorvel Updater completely"), content);
    ExitRadioButton->setObjectName(QStringLiteral("ExitRadioButton"));
    // Radio buttons under the same parent exclude each other, so checking this one here means
    // exactly one is set from the start.
    ExitRadioButton->setChecked(true);

    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(12, 6, 12, 5);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(Label1);
    // The layout adds its own spacing to this, so subtracting it keeps the gap at 16: with a
    // spacing of 4, 12 would be added.
    contentLayout->addSpacing(LabelGap - contentLayout->spacing());
    contentLayout->addWidget(CloseRadioButton);
    contentLayout->addWidget(ExitRadioButton);
    contentLayout->addStretch(1);

    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Each call places its second widget after its first, so the calls follow the chain: Cancel,
    // OK, then the radio buttons.
    setTabOrder(CancelButton, OkButton);
    setTabOrder(OkButton, CloseRadioButton);
    setTabOrder(CloseRadioButton, ExitRadioButton);
    // The first in tab order starts with the focus (a dialog would otherwise give it to its default button),
    // so that Enter on opening keeps the window rather than ending the program.
    CancelButton->setFocus();

    finishDialog(this, content, toolBar, ClientSize);
}

// Cancel, Esc and the window's close button leave ex untouched, so the caller's preset value
// survives.
bool TExitingForm::Execute(TExiting& ex) {
    if (exec() != QDialog::Accepted)
        return false;
    ex = ExitRadioButton->isChecked() ? ex_exit : ex_keep;
    return true;
}

} // namespace quorvel
