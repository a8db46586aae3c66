#include "auto_check_schedule.h"

#include <QTimer>

#include <algorithm>

namespace quorvel {

AutoCheckSchedule::AutoCheckSchedule(Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    // Second precision is plenty, and lets the system gather wake-ups.
    m_timer->setTimerType(Qt::VeryCoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &AutoCheckSchedule::wake);
}

void AutoCheckSchedule::setEnabled(bool enabled) {
    m_enabled = enabled;
    arm();
}

void AutoCheckSchedule::setLastCheck(qint64 seconds) {
    m_lastCheck = std::max<qint64>(seconds, 0);
    m_notBefore = 0;
    arm();
}

qint64 AutoCheckSchedule::secondsUntilDue() {
    if (!m_enabled)
        return -1;
    const qint64 now = m_clock();
    // A time still to come was taken on a clock that has since been set back: it counts as now, so that the
    // next check is at most a day away rather than as far as the clock went back.
    if (m_lastCheck > now)
        m_lastCheck = now;
    m_notBefore = std::min(m_notBefore, now + RetryAfter);
    const qint64 dueAt = m_lastCheck > 0 ? std::max(m_lastCheck + Day, m_notBefore) : m_notBefore;
    return std::max<qint64>(dueAt - now, 0);
}

void AutoCheckSchedule::wake() {
    if (secondsUntilDue() == 0) {
        m_notBefore = m_clock() + RetryAfter;
        arm();
        emit due();
        return;
    }
    arm();
}

void AutoCheckSchedule::arm() {
    const qint64 seconds = secondsUntilDue();
    if (seconds < 0) {
        m_timer->stop();
        return;
    }
    m_timer->start(int(std::min(seconds, LongestSleep) * 1000));
}

} // namespace quorvel
