#pragma once

#include <QObject>

#include <functional>

class QTimer;

namespace quorvel {

// When the automatic update check is due: at once when the last successful check is a day old or more
// (or there was none), then a day after each success, an hour after each attempt that did not succeed.
// One timer, asleep at most an hour at a time: timers count awake time only, so after a suspend or a change
// of the clock the wall clock is looked at again within the hour.
class AutoCheckSchedule : public QObject {
    Q_OBJECT
public:
    // Seconds since 1970.
    using Clock = std::function<qint64()>;
    static constexpr qint64 Day = 24 * 60 * 60;
    static constexpr qint64 RetryAfter = 60 * 60;
    static constexpr qint64 LongestSleep = 60 * 60;

    explicit AutoCheckSchedule(Clock clock, QObject* parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // The last successful check, 0 for none. Setting it counts the next day from it.
    qint64 lastCheck() const { return m_lastCheck; }
    void setLastCheck(qint64 seconds);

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

    Clock m_clock;
    QTimer* m_timer;
    bool m_enabled = false;
    qint64 m_lastCheck = 0;
    qint64 m_notBefore = 0; // no new attempt before this, after one that was made
};

} // namespace quorvel
