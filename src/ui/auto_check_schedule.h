#pragma once

#include <QObject>

#include <functional>

class QTimer;

namespace quorvel {

// When the automatic update check is due. Each installation checks at a moment of the day of its own (an
// offset from midnight UTC, drawn once and kept with the settings), the first such moment at least half a
// day after the last successful check: a fleet of installations then asks the server evenly over the day
// instead of all at log-in. A moment missed while the machine was off or asleep is made up at a random
// moment within StartWindow of noticing it, never checked before or a week overdue at once. A failed
// attempt is tried again after an exponential backoff with full jitter (at least what the server asked
// for with Retry-After), so that a server coming back after an outage is not met by every installation
// at the same second. A check the user starts does not pass through here and is never delayed.
// One timer, asleep at most an hour at a time: timers count awake time only, so after a suspend or a change
// of the clock the wall clock is looked at again within the hour.
class AutoCheckSchedule : public QObject {
    Q_OBJECT
public:
    // Seconds since 1970.
    using Clock = std::function<qint64()>;
    // A number drawn uniformly from 0 to bound - 1.
    using Random = std::function<qint64(qint64 bound)>;
    static constexpr qint64 Day = 24 * 60 * 60;
    static constexpr qint64 LongestSleep = 60 * 60;
    static constexpr qint64 AttemptTime = 60 * 60;     // no second attempt while the first may still run
    static constexpr qint64 StartWindow = 4 * 60 * 60; // a missed moment is made up within this
    static constexpr qint64 Late = 60;                 // a moment passed by more than this was missed
    static constexpr qint64 Overdue = 7 * Day;         // a check this old is made up at once
    static constexpr qint64 BackoffBase = 60 * 60;     // the first retry waits up to this, doubling
    static constexpr qint64 BackoffCap = 8 * 60 * 60;  // up to this
    static constexpr qint64 ShortestRetry = 60;
    static constexpr qint64 LongestRetryAfter = Day;

    // An empty random draws from the system's generator.
    AutoCheckSchedule(Clock clock, Random random, QObject* parent = nullptr);

    // Draws an offset within the day, for an installation that has none yet.
    static qint64 drawOffset(const Random& random);
    // Draws a staged rollout's bucket, for an installation that has none yet.
    static int drawRolloutBucket(const Random& random);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // The last successful check, 0 for none. Setting it counts the next day from it and forgets failures.
    qint64 lastCheck() const { return m_lastCheck; }
    void setLastCheck(qint64 seconds);
    // Seconds after midnight UTC of this installation's own moment.
    qint64 offset() const { return m_offset; }
    void setOffset(qint64 seconds);
    // The attempt that due() started failed; retryAfter: the seconds the server asked to wait, -1 for none.
    void attemptFailed(qint64 retryAfter);
    int failures() const { return m_failures; }

    // Seconds until the check is due, 0 when it is due now; -1 when switched off.
    qint64 secondsUntilDue();
    // What the timer does when it fires: emits due() when the check is, and sleeps on.
    void wake();
    const QTimer& timer() const { return *m_timer; }
    qint64 now() const { return m_clock(); }

signals:
    void due();

private:
    void arm();
    // The planned moment by the last check alone: its own moment, or the made-up one when that was missed.
    qint64 plannedDue(qint64 now);
    qint64 ownMomentFrom(qint64 seconds) const;

    Clock m_clock;
    Random m_random;
    QTimer* m_timer;
    bool m_enabled = false;
    qint64 m_lastCheck = 0;
    qint64 m_offset = 0;
    qint64 m_attemptUntil = 0; // an attempt may still run until then
    qint64 m_retryAt = 0;      // after a failure: the next attempt
    qint64 m_makeUpAt = 0;     // a missed moment is made up then
    int m_failures = 0;        // attempts failed in a row
};

} // namespace quorvel
