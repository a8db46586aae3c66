#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMainWindow;
class QSystemTrayIcon;

namespace quorvel {

class Tappbuttonlist;

// Tells where the update checks stand to a user who is not looking at the window: the tray icon's tool tip,
// always current, and a notification when a quiet check finds new updates. Without a tray the notification
// goes to the status line, and the window's title carries a marker until the window is shown.
class UpdateNotice : public QObject {
    Q_OBJECT
public:
    // openWindow: what a click on the notification triggers.
    UpdateNotice(QMainWindow* window, QSystemTrayIcon* tray, std::function<bool()> trayAvailable,
                 QAction* openWindow, const Tappbuttonlist& modules);

    void setLastCheck(qint64 secondsSince1970);
    // Why the last quiet check failed; empty once one has succeeded.
    void setFailure(const QString& reason);
    // What a quiet check would have said in a message box without failing (a picture it could not use);
    // empty clears it.
    void tell(const QString& message);
    // Names the modules that have become out of date.
    void announce(const QStringList& modules);
    // Recounts the modules out of date for the tool tip.
    void refresh();
    QString toolTip() const;
    static QString titleMarker() { return QStringLiteral("* "); }

signals:
    void announced(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setMarked(bool marked);

    QMainWindow* m_window;
    QPointer<QSystemTrayIcon> m_tray;
    std::function<bool()> m_trayAvailable;
    const Tappbuttonlist& m_modules;
    qint64 m_lastCheck = 0;
    QString m_failure;
    QString m_told;
    bool m_marked = false;
};

} // namespace quorvel
