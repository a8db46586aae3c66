/*
 * Turns the state of the update checks into a tool tip, a notification or status line text, and a
 * marker in the window's title. The setters store what a check left behind and call refresh, which
 * rebuilds the whole tool tip from the stored values and the modules' present states. An
 * announcement goes to the tray if its icon can show it, otherwise to the status line; on that
 * second path the title may be marked, and the event filter set up in the constructor takes the
 * marker off once the window is in sight.
 */
#include "update_notice.h"

#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "ui/plain_text.h"

#include <QAction>
#include <QDateTime>
#include <QEvent>
#include <QLocale>
#include <QMainWindow>
#include <QStatusBar>
#include <QSystemTrayIcon>

namespace quorvel {

namespace {
// Windows shows no more than 127 characters of a tray icon's tool tip.
constexpr int LongestReason = 48;
} // namespace

// The window must not be null: it becomes the parent and is used unchecked. The module list is
// kept by reference and already walked by the refresh below, so it must be ready now and outlive
// this object.
UpdateNotice::UpdateNotice(QMainWindow* window, QSystemTrayIcon* tray, std::function<bool()> trayAvailable,
                           QAction* openWindow, const Tappbuttonlist& modules)
    : QObject(window)
    , m_window(window)
    , m_tray(tray)
    , m_trayAvailable(std::move(trayAvailable))
    , m_modules(modules) {
    // Both pointers may be null. The tray is held in a QPointer, which turns null when the icon is
    // destroyed, so later uses test it again.
    if (m_tray && openWindow)
        connect(m_tray, &QSystemTrayIcon::messageClicked, openWindow, &QAction::trigger);
    m_window->installEventFilter(this);
    refresh();
}

void UpdateNotice::setLastCheck(qint64 secondsSince1970) {
    m_lastCheck = secondsSince1970;
    refresh();
}

namespace {
// Blanks simplified (a message's own "\r" breaks too); the reason a failure adds after "\n" keeps a line of
// its own.
QString simplifiedLines(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        // A line of blanks gets past SkipEmptyParts and is dropped only here: "Timeout \r\n \n
        // host  gone" becomes "Timeout\nhost gone", and a text of nothing but blanks becomes
        // empty, which the callers take as cleared.
        if (const QString simple = line.simplified(); !simple.isEmpty())
            lines.append(simple);
    }
    return lines.join(u'\n');
}
} // namespace

void UpdateNotice::setFailure(const QString& reason) {
    m_failure = simplifiedLines(reason);
    // An empty reason clears the failure but leaves the status line as it is.
    if (!m_failure.isEmpty())
        m_window->statusBar()->showMessage(QStringLiteral("Automatic update check failed: ") + m_failure);
    refresh();
}

void UpdateNotice::tell(const QString& message) {
    m_told = simplifiedLines(message);
    if (!m_told.isEmpty())
        m_window->statusBar()->showMessage(m_told);
    refresh();
}

void UpdateNotice::announce(const QStringList& modules) {
    const QString text = QStringLiteral("Updates available: ") + modules.join(QStringLiteral(", "));
    if (m_tray && m_trayAvailable && m_trayAvailable() && m_tray->isVisible()) {
        m_tray->showMessage(QStringLiteral("Quorvel Updater"), text, QSystemTrayIcon::Information);
    } else {
        m_window->statusBar()->showMessage(text);
        // Only this branch touches the marker. An active window on the screen gets false, which
        // also removes a marker left from before.
        setMarked(!m_window->isActiveWindow() || m_window->isMinimized() || !m_window->isVisible());
    }
    // Nothing here watches the modules, so a change of their states reaches the tool tip only
    // through a refresh.
    refresh();
    emit announced(text);
}

QString UpdateNotice::toolTip() const {
    int outOfDate = 0;
    for (const auto& entry : m_modules)
        outOfDate += entry->appstate() == as_outofdate && !entry->isHidden() ? 1 : 0;
    // With three modules out of date, one of them hidden, the second line reads "2 updates
    // available". With none, the time of the last check decides: 0, the initial value, means no
    // check yet.
    QStringList lines{QStringLiteral("Quorvel Updater")};
    if (outOfDate > 0)
        lines << (outOfDate == 1 ? QStringLiteral("1 update available")
                                 : QStringLiteral("%1 updates available").arg(outOfDate));
    else
        lines << (m_lastCheck > 0 ? QStringLiteral("all up to date") : QStringLiteral("not checked yet"));
    if (m_lastCheck > 0)
        lines << QStringLiteral("last check: ") +
                     QLocale().toString(QDateTime::fromSecsSinceEpoch(m_lastCheck), QLocale::ShortFormat);
    // A reason of 60 characters keeps its first 45 and gains "...", 48 in all; one of exactly 48
    // stays whole.
    const auto shortened = [](QString text) {
        if (text.size() > LongestReason)
            text = text.left(LongestReason - 3) + QStringLiteral("...");
        return text;
    };
    // A failure takes precedence: the told text stays stored and shows again once the failure is
    // cleared.
    if (!m_failure.isEmpty())
        lines << QStringLiteral("automatic check failed: ") + shortened(m_failure);
    else if (!m_told.isEmpty())
        lines << QStringLiteral("automatic check: ") + shortened(m_told);
    return lines.join(u'\n');
}

void UpdateNotice::refresh() {
    if (!m_tray)
        return;
    const QString text = plainToolTip(toolTip());
    if (m_tray->toolTip() != text)
        m_tray->setToolTip(text);
}

void UpdateNotice::setMarked(bool marked) {
    // Without this test a second announcement would put the marker in front twice.
    if (marked == m_marked)
        return;
    m_marked = marked;
    QString title = m_window->windowTitle();
    if (marked)
        title.prepend(titleMarker());
    else if (title.startsWith(titleMarker()))
        title.remove(0, titleMarker().size());
    m_window->setWindowTitle(title);
}

bool UpdateNotice::eventFilter(QObject* watched, QEvent* event) {
    if (m_marked && watched == m_window) {
        switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::Show:
        case QEvent::WindowStateChange:
            // A change of window state is also reported when the window is minimised, so the event
            // alone does not prove that the user can see it.
            if (m_window->isVisible() && !m_window->isMinimized())
                setMarked(false);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel
