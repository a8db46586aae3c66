#include "run_end.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

namespace quorvel {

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
