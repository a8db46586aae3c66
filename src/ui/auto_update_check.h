#pragma once

#include "settings/settings_store.h"
#include "ui/auto_check_schedule.h"

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMainWindow;
class QSystemTrayIcon;

namespace quorvel {

class DownloadCompletionHost;
class QuietUpdateCheck;
class Tappbuttonlist;
class Tdownloadschedulelist;
class UpdateNotice;

// The automatic update check as the main window sees it: the schedule starts the quiet check, whose
// outcome the notice tells; every list imported, the user's too, counts as the last check.
class AutoUpdateCheck : public QObject {
    Q_OBJECT
public:
    // What it works with; all of it outlives this object.
    struct Window {
        QMainWindow* window;
        QSystemTrayIcon* tray;
        std::function<bool()> trayAvailable;
        QAction* openWindow;
        Tdownloadschedulelist& schedule;
        const Tappbuttonlist& modules;
        DownloadCompletionHost& host; // the window's own handling of finished downloads
        QString listUrl;
    };

    // settings without an offset or rollout bucket get them drawn here, kept by settings() for the next save.
    AutoUpdateCheck(Window window, const AutoCheckSettings& settings, AutoCheckSchedule::Clock clock,
                    AutoCheckSchedule::Random random, QObject* parent);

    // Where the queue's finished downloads go: the quiet check, which passes on all but its own.
    DownloadCompletionHost& completionHost();
    // See QuietUpdateCheck.
    bool adoptUserCheck();
    bool takeError(const QString& message);

    // The installation's rollout bucket while a quiet check imports its list; -1 for every other import,
    // which is then offered everything.
    int rolloutBucket() const;

    bool enabled() const;
    void setEnabled(bool enabled);
    AutoCheckSettings settings() const;
    // The modules' states or visibility changed.
    void refresh();

    AutoCheckSchedule& schedule() const { return *m_schedule; }
    QuietUpdateCheck& quietCheck() const { return *m_quietCheck; }
    UpdateNotice& notice() const { return *m_notice; }

private:
    AutoCheckSchedule* m_schedule;
    QuietUpdateCheck* m_quietCheck;
    UpdateNotice* m_notice;
    int m_rolloutBucket;
};

} // namespace quorvel
