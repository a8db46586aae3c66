#include "application_identity.h"

#include <QGuiApplication>

namespace quorvel {

void setApplicationIdentity(const QString& version) {
    QGuiApplication::setApplicationName(QStringLiteral("Quorvel Updater"));
    // No display name of its own: Qt appends one to every window title that does not end with it ("Confirm —
    // Quorvel Updater"), while the titles are to stand as they are. applicationDisplayName() falls back to
    // the name above, which is what the message boxes are captioned with.
    QGuiApplication::setApplicationVersion(version);
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvel-updater"));
}

} // namespace quorvel
