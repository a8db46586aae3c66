#pragma once

class QWidget;

namespace quorvel {

class TExitingForm;
class Toptionsform;

// The exit question and the options dialog. They are made when first needed, as children of the window (a
// run that never asks builds neither), unless others were put in their place, a null one meaning none.
class WindowDialogs {
public:
    explicit WindowDialogs(QWidget* window)
        : m_window(window) {}

    void setDialogs(TExitingForm* exitingForm, Toptionsform* optionsForm);
    TExitingForm* exitingDialog();
    Toptionsform* optionsDialog();

private:
    QWidget* m_window;
    TExitingForm* ExitingForm = nullptr;
    Toptionsform* optionsform = nullptr;
    bool m_given = false;
};

} // namespace quorvel
