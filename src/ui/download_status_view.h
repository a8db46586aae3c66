#pragma once

#include <QObject>
#include <QString>

class QMainWindow;
class QProgressBar;
class QShortcut;
class QToolButton;
class QWidget;

namespace quorvel {

// What the window shows of the download queue: the progress bar, the tool bar whose update button turns
// into a cancel button while a download runs, and the status line's texts.
class DownloadStatusView : public QObject {
    Q_OBJECT
public:
    static constexpr int ToolButtonHeight = 48;
    static constexpr int ProgressBarHeight = 17;

    // Builds the progress bar and the tool bar in client, for the window to lay out, and takes the window's
    // status line and Esc.
    DownloadStatusView(QMainWindow* window, QWidget* client);

    QProgressBar* progressBar() const { return ProgressBar1; }
    QWidget* toolBar() const { return ToolBar1; }
    QToolButton* updateButton() const { return UpdateButton; }
    QToolButton* websiteButton() const { return WebsiteButton; }

    // The queue's three events. serverBaseUrl: where the program connects; filesLeft: the queue's length.
    void showStart(const QString& serverBaseUrl);
    // The download moved on to another address (a mirror): the connecting text names the host in use.
    void showConnecting(const QString& url);
    void showProgress(qint64 Position, qint64 TotalSize, const QString& Url, int filesLeft);
    void showStop(bool abort);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ToolBar1Resize();
    void setUpdateButtonLook(bool cancelling);

    QMainWindow* m_window;
    QProgressBar* ProgressBar1 = nullptr;
    QWidget* ToolBar1 = nullptr;
    QToolButton* UpdateButton = nullptr;
    QToolButton* WebsiteButton = nullptr;
    QShortcut* EscapeShortcut = nullptr;
    qint64 m_progressScale = 1;
};

} // namespace quorvel
