#pragma once

#include "model/exiting_mode.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace quorvel {

// Lets the user choose what closing the main window does.
class Toptionsform : public QDialog {
    Q_OBJECT
public:
    explicit Toptionsform(QWidget* parent = nullptr);

    // Shows Aexitingmode, runs modally; true and Aexitingmode replaced only when closed with OK.
    bool Execute(Texitingmode& Aexitingmode);
    // The same, with the automatic update check's switch beside the exit mode.
    bool Execute(Texitingmode& Aexitingmode, bool& AautoCheck);

    Texitingmode Getexitingmode() const;
    void Setexitingmode(Texitingmode mode);
    Texitingmode exitingmode() const { return Getexitingmode(); }
    bool autoCheck() const;
    void setAutoCheck(bool on);

private:
    QLabel* Label1;
    QRadioButton* exit_opendialog_checkbox;
    QRadioButton* exit_exitprogram_checkbox;
    QRadioButton* exit_minimize_checkbox;
    QCheckBox* autocheck_checkbox;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
};

} // namespace quorvel
