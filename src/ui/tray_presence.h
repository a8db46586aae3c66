#pragma once

#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>

#include <functional>

class QMenu;
class QTimer;
class QWidget;

namespace quorvel {

// The program in the notification area: the tray icon with its menu, and the window's way out of sight,
// into the tray where there is one and to the task bar where there is none.
class TrayPresence : public QObject {
    Q_OBJECT
public:
    // menu: the tray's menu, for either mouse button (for the left one once no double click can follow);
    // trayAvailable: whether the tray can bring the window back. Both outlive this object.
    TrayPresence(QWidget* window, QMenu* menu, std::function<bool()> trayAvailable);

    QSystemTrayIcon* icon() const { return JvTrayIcon1; }

    // Called at every idle moment: the icon appears at the first, once the window is up.
    void showWhenIdle();
    // Hides to the tray, or minimises where there is no tray to come back from.
    void hideToTray();
    // The window has just been minimised: where that means "to the tray", undoes the minimise and says so.
    bool takeMinimise();

signals:
    // A double click on the icon.
    void openRequested();

private:
    void iconActivated(QSystemTrayIcon::ActivationReason reason);

    QWidget* m_window;
    QMenu* PopupMenu1;
    QSystemTrayIcon* JvTrayIcon1;
    std::function<bool()> m_trayAvailable;
    QTimer* m_menuDelay;
    QPoint m_clickPos;
    bool m_pending = true;
    bool m_minimizingToTaskbar = false;
};

} // namespace quorvel
