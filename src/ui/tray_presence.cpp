#include "tray_presence.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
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
    // The first click of a double click arrives as a click of its own; a menu dropped down at once would take
    // the second click and the double click would never arrive. The menu waits until no second click can.
    m_menuDelay = new QTimer(this);
    m_menuDelay->setSingleShot(true);
    connect(m_menuDelay, &QTimer::timeout, this, [this] { PopupMenu1->popup(m_clickPos); });
    connect(JvTrayIcon1, &QSystemTrayIcon::activated, this, &TrayPresence::iconActivated);
}

void TrayPresence::iconActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        m_menuDelay->stop();
        emit openRequested();
        break;
    case QSystemTrayIcon::Trigger:
        m_clickPos = QCursor::pos();
        m_menuDelay->start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        break;
    case QSystemTrayIcon::MiddleClick:
        PopupMenu1->popup(QCursor::pos());
        break;
    default: // the context menu opens on its own
        break;
    }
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
