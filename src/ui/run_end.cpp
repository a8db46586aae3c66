#include "run_end.h"

#include <QApplication>
#include <QDialog>
#include <QSessionManager>
#include <QWidget>

namespace quorvel {

bool QtSessionEnd::allowsInteraction() {
    return m_manager.allowsInteraction();
}

void QtSessionEnd::release() {
    m_manager.release();
}

void QtSessionEnd::cancel() {
    m_manager.cancel();
}

void closeDialogsAndEndLoops() {
    // Rejected rather than closed: a message box without an escape button ignores a close.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !window->isModal())
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        else
            window->hide();
    }
    // Every loop on the stack ends, and any opened after this returns at once until the main loop is left.
    QCoreApplication::exit(0);
}

} // namespace quorvel
