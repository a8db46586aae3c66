#include "tray_presence.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace quorvel {

TrayPresence::TrayPresence(QWidget* window, QMenu* menu, std::function<bool()> trayAvailable)
    : QObject(window)
    , m_window(window)
    , PopupMenu1(menu)
    , m_trayAvailable(std::move(trayAvailable)) {
    JvTrayIcon1 = new QSystemTrayIcon(window->windowIcon(), this);
    JvTrayIcon1->setObjectName(QStringLiteral("JvTrayIcon1"));
    JvTrayIcon1->setContextMenu(PopupMenu1);
    connect(JvTrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            emit openRequested();
        else if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick)
            PopupMenu1->popup(QCursor::pos());
    });
}

void TrayPresence::showWhenIdle() {
    if (!m_pending)
        return;
    m_pending = false;
    // The tray icon (on many desktops a connection to the session bus) waits until the window is up.
    QTimer::singleShot(0, JvTrayIcon1, &QSystemTrayIcon::show);
}

void TrayPresence::hideToTray() {
    if (m_trayAvailable()) {
        m_window->hide();
        return;
    }
    m_minimizingToTaskbar = true;
    m_window->showMinimized();
    m_minimizingToTaskbar = false;
}

bool TrayPresence::takeMinimise() {
    // A minimise always means "to the tray"; without a tray the minimise itself is the way out of sight.
    if (m_minimizingToTaskbar || !m_trayAvailable())
        return false;
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    return true;
}

} // namespace quorvel
