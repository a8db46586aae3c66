/*
 * Joins a timer-driven schedule, a quiet check and a notice by signals, so none of the three needs
 * to know the whole. Results travel both ways: an import or a failure goes back to the schedule,
 * which sets its timer anew, and on to the notice. The remaining methods forward to one of the
 * three.
 */
#include "auto_update_check.h"

#include "ui/quiet_update_check.h"
#include "ui/update_notice.h"

#include <QDateTime>

namespace quorvel {

AutoUpdateCheck::AutoUpdateCheck(Window window, const AutoCheckSettings& settings,
                                 AutoCheckSchedule::Clock clock, AutoCheckSchedule::Random random,
                                 QObject* parent)
    : QObject(parent) {
    if (!clock)
        clock = [] { return QDateTime::currentSecsSinceEpoch(); };
    // Drawn before random is moved into the schedule below. Zero is a valid offset and a valid
    // bucket, so only a negative value means none is stored.
    const qint64 offset = settings.offset >= 0 ? settings.offset : AutoCheckSchedule::drawOffset(random);
    m_rolloutBucket =
        settings.rolloutBucket >= 0 ? settings.rolloutBucket : AutoCheckSchedule::drawRolloutBucket(random);
    m_schedule = new AutoCheckSchedule(std::move(clock), std::move(random), this);
    m_schedule->setOffset(offset);
    m_quietCheck = new QuietUpdateCheck(window.schedule, window.modules, window.host, window.listUrl, this);
    m_notice =
        new UpdateNotice(window.window, window.tray, window.trayAvailable, window.openWindow, window.modules);

    connect(m_schedule, &AutoCheckSchedule::due, m_quietCheck, &QuietUpdateCheck::start);
    // One clock reading serves both, so the notice shows the very time the schedule counts from.
    // Setting it also ends any backoff.
    connect(m_quietCheck, &QuietUpdateCheck::imported, this, [this] {
        const qint64 now = m_schedule->now();
        m_schedule->setLastCheck(now);
        m_notice->setFailure(QString());
        m_notice->tell(QString());
        m_notice->setLastCheck(now);
    });
    // The wait grows with failures in a row: the third draws from a four-hour window, and a longer
    // retryAfter replaces the draw, up to a day.
    connect(m_quietCheck, &QuietUpdateCheck::failed, this, [this](const QString& reason, qint64 retryAfter) {
        m_schedule->attemptFailed(retryAfter);
        m_notice->setFailure(reason);
    });
    connect(m_quietCheck, &QuietUpdateCheck::becameOutOfDate, m_notice, &UpdateNotice::announce);
    connect(m_quietCheck, &QuietUpdateCheck::told, m_notice, &UpdateNotice::tell);

    // Restored while the schedule is still disabled, which keeps its timer stopped; enabled first,
    // it would briefly be armed as if no check had ever succeeded.
    m_schedule->setLastCheck(settings.lastCheck);
    // Read back from the schedule, which turns a negative stored time into 0.
    m_notice->setLastCheck(m_schedule->lastCheck());
    m_schedule->setEnabled(settings.enabled);
}

DownloadCompletionHost& AutoUpdateCheck::completionHost() {
    return *m_quietCheck;
}

bool AutoUpdateCheck::adoptUserCheck() {
    return m_quietCheck->adoptUserCheck();
}

bool AutoUpdateCheck::takeError(const QString& message) {
    return m_quietCheck->takeError(message);
}

bool AutoUpdateCheck::enabled() const {
    return m_schedule->enabled();
}

void AutoUpdateCheck::setEnabled(bool enabled) {
    m_schedule->setEnabled(enabled);
}

AutoCheckSettings AutoUpdateCheck::settings() const {
    return {m_schedule->enabled(), m_schedule->lastCheck(), m_schedule->offset(), m_rolloutBucket};
}

int AutoUpdateCheck::rolloutBucket() const {
    return m_quietCheck->importingQuietly() ? m_rolloutBucket : -1;
}

void AutoUpdateCheck::refresh() {
    m_notice->refresh();
}

} // namespace quorvel
