#include "auto_check_schedule.h"

#include "model/config_list.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

namespace quorvel {

AutoCheckSchedule::AutoCheckSchedule(Clock clock, Random random, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_random(std::move(random))
    , m_timer(new QTimer(this)) {
    if (!m_random)
        m_random = [](qint64 bound) { return qint64(QRandomGenerator::system()->bounded(quint64(bound))); };
    m_timer->setSingleShot(true);
    // Second precision is plenty, and lets the system gather wake-ups.
    m_timer->setTimerType(Qt::VeryCoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &AutoCheckSchedule::wake);
}

qint64 AutoCheckSchedule::drawOffset(const Random& random) {
    if (!random)
        return qint64(QRandomGenerator::system()->bounded(quint64(Day)));
    return std::clamp<qint64>(random(Day), 0, Day - 1);
}

int AutoCheckSchedule::drawRolloutBucket(const Random& random) {
    if (!random)
        return int(QRandomGenerator::system()->bounded(quint32(RolloutBuckets)));
    return int(std::clamp<qint64>(random(RolloutBuckets), 0, RolloutBuckets - 1));
}

void AutoCheckSchedule::setEnabled(bool enabled) {
    m_enabled = enabled;
    arm();
}

void AutoCheckSchedule::setLastCheck(qint64 seconds) {
    m_lastCheck = std::max<qint64>(seconds, 0);
    m_attemptUntil = 0;
    m_retryAt = 0;
    m_makeUpAt = 0;
    m_failures = 0;
    arm();
}

void AutoCheckSchedule::setOffset(qint64 seconds) {
    m_offset = ((seconds % Day) + Day) % Day;
    arm();
}

void AutoCheckSchedule::attemptFailed(qint64 retryAfter) {
    const qint64 now = m_clock();
    ++m_failures;
    const qint64 window = std::min(BackoffCap, BackoffBase << std::min(m_failures - 1, 16));
    qint64 wait = std::max(ShortestRetry, m_random(window));
    if (retryAfter > wait)
        wait = std::min(retryAfter, LongestRetryAfter);
    m_retryAt = now + wait;
    m_attemptUntil = 0;
    arm();
}

qint64 AutoCheckSchedule::ownMomentFrom(qint64 seconds) const {
    const qint64 moment = seconds - ((seconds % Day) + Day) % Day + m_offset;
    return moment >= seconds ? moment : moment + Day;
}

qint64 AutoCheckSchedule::plannedDue(qint64 now) {
    if (m_lastCheck == 0 || now - m_lastCheck >= Overdue)
        return now;
    const qint64 moment = ownMomentFrom(m_lastCheck + Day / 2);
    if (moment + Late >= now)
        return moment;
    // Missed while off or asleep. The clock may have gone back since the made-up moment was drawn.
    if (m_makeUpAt == 0 || m_makeUpAt > now + StartWindow)
        m_makeUpAt = now + m_random(StartWindow);
    return m_makeUpAt;
}

qint64 AutoCheckSchedule::secondsUntilDue() {
    if (!m_enabled)
        return -1;
    const qint64 now = m_clock();
    // A time still to come was taken on a clock that has since been set back: it counts as now, so that the
    // next check is at most a day away rather than as far as the clock went back.
    if (m_lastCheck > now)
        m_lastCheck = now;
    m_retryAt = std::min(m_retryAt, now + LongestRetryAfter);
    qint64 dueAt = m_retryAt > 0 ? m_retryAt : plannedDue(now);
    if (m_attemptUntil > 0) {
        m_attemptUntil = std::min(m_attemptUntil, now + AttemptTime);
        dueAt = std::max(dueAt, m_attemptUntil);
    }
    return std::max<qint64>(dueAt - now, 0);
}

void AutoCheckSchedule::wake() {
    if (secondsUntilDue() == 0) {
        m_attemptUntil = m_clock() + AttemptTime;
        m_retryAt = 0;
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
