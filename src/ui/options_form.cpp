/*
 * Shows a modal dialog for the exit mode and the automatic update check, and hands the choices
 * back to the caller only on OK. Execute loads the caller's values into the controls, runs the
 * dialog and reads the controls again once it is accepted. The controls are the only store: the
 * getters and setters work straight on the radio buttons and the check box, so their state lasts
 * between runs.
 */
#include "options_form.h"

#include "ui/dialog_frame.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {
// The design's 362 x 140 and one more row, set off from the exit choices, for the check box.
const QSize ClientSize(362, 172);
} // namespace

Toptionsform::Toptionsform(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("optionsform"));
    setWindowTitle(QStringLiteral("Options ..."));
    setFont(dialogFont());

    // Made first, so that the buttons open the tab order.
    auto* toolBar = new DialogButtonBar(DialogButtonBar::Shade::Flat, this);
    BitBtn1 = toolBar->addButton(QStringLiteral("OK"), QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = toolBar->addButton(QStringLiteral("&Cancel"), QStringLiteral("BitBtn2"));

    auto* content = new QWidget(this);
    Label1 = new QLabel(QStringLiteral("On exiting program ..."), content);
    Label1->setObjectName(QStringLiteral("Label1"));
    exit_opendialog_checkbox =
        new QRadioButton(QStringLiteral("... open dialog and let the user decide"), content);
    exit_opendialog_checkbox->setObjectName(QStringLiteral("exit_opendialog_checkbox"));
    // The three radio buttons share a parent, which makes them exclude one another; checking one
    // here means there is a choice from the start.
    exit_opendialog_checkbox->setChecked(true);
    exit_exitprogram_checkbox =
        new QRadioButton(QStringLiteral("... always exit program completely without asking"), content);
    exit_exitprogram_checkbox->setObjectName(QStringLiteral("exit_exitprogram_checkbox"));
    exit_minimize_checkbox =
        new QRadioButton(QStringLiteral("... always minimize program without asking"), content);
    exit_minimize_checkbox->setObjectName(QStringLiteral("exit_minimize_checkbox"));
    autocheck_checkbox = new QCheckBox(QStringLiteral("Check for updates automatically once a day"), content);
    autocheck_checkbox->setObjectName(QStringLiteral("autocheck_checkbox"));

    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(12, 8, 12, 6);
    // No spacing between rows, so the gaps are just the 6 and 12 added below, and the closing
    // stretch takes up spare height at the bottom.
    contentLayout->setSpacing(0);
    contentLayout->addWidget(Label1);
    contentLayout->addSpacing(6);
    contentLayout->addWidget(exit_opendialog_checkbox);
    contentLayout->addWidget(exit_exitprogram_checkbox);
    contentLayout->addWidget(exit_minimize_checkbox);
    contentLayout->addSpacing(12);
    contentLayout->addWidget(autocheck_checkbox);
    contentLayout->addStretch(1);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    // Each call continues from the widget the one before ended on, so the calls must stay in this
    // order to form one chain.
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, exit_opendialog_checkbox);
    setTabOrder(exit_opendialog_checkbox, exit_exitprogram_checkbox);
    setTabOrder(exit_exitprogram_checkbox, exit_minimize_checkbox);
    setTabOrder(exit_minimize_checkbox, autocheck_checkbox);

    finishDialog(this, content, toolBar, ClientSize);
}

bool Toptionsform::Execute(Texitingmode& Aexitingmode) {
    // Loaded on each run, so a choice cancelled last time does not show up again.
    Setexitingmode(Aexitingmode);
    if (exec() != QDialog::Accepted)
        return false;
    // Written only after OK: with em_exit passed in, picking minimize and then Cancel leaves the
    // caller at em_exit.
    Aexitingmode = Getexitingmode();
    return true;
}

bool Toptionsform::Execute(Texitingmode& Aexitingmode, bool& AautoCheck) {
    setAutoCheck(AautoCheck);
    // The other overload runs the dialog and writes the exit mode; on Cancel both arguments stay
    // as they were.
    if (!Execute(Aexitingmode))
        return false;
    AautoCheck = autoCheck();
    return true;
}

bool Toptionsform::autoCheck() const {
    return autocheck_checkbox->isChecked();
}

void Toptionsform::setAutoCheck(bool on) {
    autocheck_checkbox->setChecked(on);
}

Texitingmode Toptionsform::Getexitingmode() const {
    if (exit_opendialog_checkbox->isChecked())
        return em_dialog;
    if (exit_exitprogram_checkbox->isChecked())
        return em_exit;
    // Stands for the third button without testing it, as one of the three is always checked.
    return em_minimize;
}

void Toptionsform::Setexitingmode(Texitingmode mode) {
    if (Getexitingmode() == mode)
        return;
    // Checking one button unchecks the others by itself; a value outside the three cases leaves
    // the present choice standing.
    switch (mode) {
    case em_dialog:
        exit_opendialog_checkbox->setChecked(true);
        break;
    case em_exit:
        exit_exitprogram_checkbox->setChecked(true);
        break;
    case em_minimize:
        exit_minimize_checkbox->setChecked(true);
        break;
    }
}

} // namespace quorvel
