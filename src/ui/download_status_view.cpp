#include "download_status_view.h"

#include "download/url_file_name.h"
#include "resources/artwork.h"
#include "ui/plain_text.h"
#include "ui/status_accessibility.h"

#include <QEvent>
#include <QMainWindow>
#include <QProgressBar>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>

#include <limits>

namespace quorvel {

DownloadStatusView::DownloadStatusView(QMainWindow* window, QWidget* client)
    : QObject(window)
    , m_window(window) {
    ProgressBar1 = new QProgressBar(client);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setFixedHeight(ProgressBarHeight);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    ToolBar1 = new QWidget(client);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(ToolButtonHeight);
    const auto makeToolButton = [this](const QString& name, const QString& caption, const QIcon& icon) {
        auto* button = new QToolButton(ToolBar1);
        button->setObjectName(name);
        button->setText(caption);
        button->setIcon(icon);
        button->setIconSize(QSize(18, 18));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setFixedHeight(ToolButtonHeight);
        return button;
    };
    UpdateButton = makeToolButton(QStringLiteral("UpdateButton"), QStringLiteral("Check for updates"),
                                  toolGlyph(ToolGlyph::Update));
    WebsiteButton = makeToolButton(QStringLiteral("WebsiteButton"), QStringLiteral("Visit Quorvel webpage"),
                                   toolGlyph(ToolGlyph::Website));
    UpdateButton->setGeometry(0, 0, 193, ToolButtonHeight);
    WebsiteButton->setGeometry(193, 0, 192, ToolButtonHeight);
    ToolBar1->installEventFilter(this);

    // In the cancel look the update button is the window's cancel button: Esc clicks it.
    EscapeShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    EscapeShortcut->setEnabled(false);
    connect(EscapeShortcut, &QShortcut::activated, UpdateButton, &QToolButton::click);

    QStatusBar* statusLine = window->statusBar();
    statusLine->setObjectName(QStringLiteral("StatusBar1"));
    statusLine->setSizeGripEnabled(false);
    exposeStatusToAssistiveTechnology(statusLine, ProgressBar1);
    // The line is as wide as the window, and a failure with its reason often is not: its tool tip is whole.
    connect(statusLine, &QStatusBar::messageChanged, statusLine,
            [statusLine](const QString& text) { statusLine->setToolTip(plainToolTip(text)); });
    window->installEventFilter(this);
}

void DownloadStatusView::setUpdateButtonLook(bool cancelling) {
    UpdateButton->setIcon(toolGlyph(cancelling ? ToolGlyph::Cancel : ToolGlyph::Retry));
    UpdateButton->setText(cancelling ? QStringLiteral("Cancel download")
                                     : QStringLiteral("Check for updates"));
    EscapeShortcut->setEnabled(cancelling);
}

void DownloadStatusView::showStart(const QString& serverBaseUrl) {
    setUpdateButtonLook(true);
    showConnecting(serverBaseUrl);
}

void DownloadStatusView::showConnecting(const QString& url) {
    m_window->statusBar()->showMessage(QStringLiteral("Connecting to ") + QUrl(url).host() +
                                       QStringLiteral("..."));
}

void DownloadStatusView::showProgress(qint64 Position, qint64 TotalSize, const QString& Url, int filesLeft) {
    // The bar counts in int: sizes of 2 GiB and more are shown in KiB (or MiB) steps instead.
    m_progressScale = 1;
    while (TotalSize / m_progressScale > std::numeric_limits<int>::max())
        m_progressScale *= 1024;
    ProgressBar1->setMaximum(int(qMax<qint64>(TotalSize, 0) / m_progressScale));
    ProgressBar1->setValue(int(qMax<qint64>(Position, 0) / m_progressScale));
    const qint64 percent = TotalSize > 0 ? (Position * 100) / TotalSize : 0;
    // One multi-argument arg(): a "%" left in the file name must not become a marker of its own.
    m_window->statusBar()->showMessage(QStringLiteral("%1 KB from %2 (%3 %) file [%4] - %5 files left")
                                           .arg(QString::number(Position / 1024),
                                                QString::number(TotalSize / 1024), QString::number(percent),
                                                UrlFileName(Url), QString::number(filesLeft)));
}

void DownloadStatusView::showStop(bool abort) {
    setUpdateButtonLook(false);
    // A 0..0 bar is Qt's endless busy animation: give an unknown-length bar a still range again.
    if (ProgressBar1->maximum() == 0)
        ProgressBar1->setMaximum(100);
    ProgressBar1->setValue(0);
    m_window->statusBar()->showMessage(abort ? QStringLiteral("download aborted")
                                             : QStringLiteral("download complete"));
}

void DownloadStatusView::ToolBar1Resize() {
    const int w = ToolBar1->width() / 2;
    UpdateButton->setGeometry(0, 0, w, ToolButtonHeight);
    WebsiteButton->setGeometry(w, 0, w, ToolButtonHeight);
}

bool DownloadStatusView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ToolBar1 && event->type() == QEvent::Resize)
        ToolBar1Resize();
    // Hovering a menu item would replace the status line (and leave it empty afterwards); the line belongs
    // to the download texts, and the items' hints show as tool tips.
    if (watched == m_window && event->type() == QEvent::StatusTip)
        return true;
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel
