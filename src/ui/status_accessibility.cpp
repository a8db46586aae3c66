#include "status_accessibility.h"

#include <QAccessible>
#include <QProgressBar>
#include <QStatusBar>

namespace quorvel {

void exposeStatusToAssistiveTechnology(QStatusBar* statusBar, QProgressBar* progressBar) {
    progressBar->setAccessibleName(QStringLiteral("Download progress"));
    // The status line's accessible name is its message; Qt does not say when that changes.
    QObject::connect(statusBar, &QStatusBar::messageChanged, statusBar, [statusBar] {
        QAccessibleEvent event(statusBar, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    });
}

} // namespace quorvel
