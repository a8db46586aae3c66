#include "download/retry_rules.h"

#include "download/transfer_failure.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace quorvel {

std::chrono::milliseconds retryAfter(const QByteArray& value, const QDateTime& nowUtc) {
    constexpr std::chrono::milliseconds none{-1};
    if (value.isEmpty())
        return none;
    bool ok = false;
    const qint64 seconds = value.toLongLong(&ok);
    if (ok)
        return seconds >= 0 ? std::chrono::seconds(std::min<qint64>(seconds, 86400)) : none; // no overflow
    // The date form servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
    QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(value),
                                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    when.setTimeZone(QTimeZone::utc());
    if (!when.isValid())
        return none;
    return std::chrono::milliseconds(std::max<qint64>(0, nowUtc.msecsTo(when)));
}

RetryDecision decideRetry(const TryOutcome& outcome, const TriesLeft& left, double draw) {
    using Step = NextStep;
    if (outcome.final)
        return {Step::Fail};
    // The network or the server failed here: the next mirror at once, without spending a try.
    const bool serverFailed = outcome.result == CURLE_OK ? outcome.httpStatus >= 500 : !outcome.startOver;
    if (serverFailed && left.mirror)
        return {Step::NextMirror};
    std::chrono::milliseconds delay{0};
    bool more = left.delay.has_value();
    if (more) {
        delay = std::chrono::milliseconds(qint64(double(left.delay->count()) * std::clamp(draw, 0.0, 1.0)));
        more = delay < left.time; // no try that could not begin before the deadline
    }
    if (outcome.result == CURLE_OK) {
        if (outcome.httpStatus == 416 && outcome.resuming) {
            if (more)
                return {Step::StartOver, delay};
            return {Step::Fail, {}, true};
        }
        if (!isTransientStatus(outcome.httpStatus) || !more)
            return {Step::Finish};
        const std::chrono::milliseconds after = outcome.retryAfter;
        if (after > MaxRetryAfter || after >= left.time)
            return {Step::Finish}; // a server that wants a long pause gets it: its answer stands
        return {Step::Resume, after.count() >= 0 ? after : delay};
    }
    if (outcome.startOver && more)
        return {Step::StartOver, delay};
    if (isTransient(outcome.result) && more)
        return {Step::Resume, delay};
    return {Step::Fail};
}

} // namespace quorvel
