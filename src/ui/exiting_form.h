#pragma once

#include "model/exiting_mode.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;

namespace quorvel {

// Asks whether closing the window should end the program or keep it running in the tray. The choice is
// kept from one showing to the next, also when the user cancels.
class TExitingForm : public QDialog {
    Q_OBJECT
public:
    explicit TExitingForm(QWidget* parent = nullptr);

    // Runs modally; true and ex set only when closed with OK.
    bool Execute(TExiting& ex);

private:
    QLabel* Label1;
    QRadioButton* CloseRadioButton;
    QRadioButton* ExitRadioButton;
    QPushButton* OkButton;
    QPushButton* CancelButton;
};

} // namespace quorvel
