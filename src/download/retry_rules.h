#pragma once

#include <QByteArray>
#include <QDateTime>

#include <curl/curl.h>

#include <chrono>
#include <optional>

namespace quorvel {

// When a download is tried again. A transfer that fails on the network (refused, reset, cut off, stalled,
// timed out) or is answered with 408, 429, 502, 503 or 504 is tried again after each of the grabber's retry
// delays in turn, each wait drawn anew from 0 up to its delay ("full jitter": a million installations that
// met the same outage must not all come back at the same instants). A Retry-After of up to MaxRetryAfter
// replaces the delay and is waited out in full, never less; a longer one ends the tries, and the answer
// stands. When bytes had arrived and the server named a validator and accepts ranges, the next try asks for
// the rest only (Range with If-Range); an answer that does not continue the body (a part not asked for, or
// 416 to such a request) makes the next try start over. A further address (a mirror) is tried at once,
// without spending a try, when the network or the server (5xx) failed. No try begins after the download's
// deadline.
//
// Pure functions: the grabber hands in what it has seen, what time is left and its random draw, and applies
// the decision.

constexpr std::chrono::milliseconds MaxRetryAfter = std::chrono::minutes(1);

// How long a Retry-After value asks to wait from now: a number of seconds (at most a day), or an HTTP date,
// waited for to the millisecond (counting whole seconds to it would come back up to a second early); -1 ms
// when there is none.
std::chrono::milliseconds retryAfter(const QByteArray& value, const QDateTime& nowUtc);

// One try's outcome.
struct TryOutcome {
    CURLcode result = CURLE_OK;
    int httpStatus = 0; // of the final answer; 0 when there was none
    bool final = false; // cancelled, refused, or failed in a way no other try mends (too large, unwritable)
    bool resuming = false;                    // the try asked for the rest of the body only
    bool startOver = false;                   // its answer does not continue the body
    std::chrono::milliseconds retryAfter{-1}; // as the answer asked; -1: nothing
};

// What is left to the download after that try.
struct TriesLeft {
    bool mirror = false;                            // a further address waits
    std::optional<std::chrono::milliseconds> delay; // before the next try at this address; none: no try left
    std::chrono::milliseconds time = std::chrono::milliseconds::max(); // until the deadline
};

enum class NextStep {
    Finish,     // the answer stands, an error page too
    Fail,       // no body: what arrived is dropped
    Resume,     // again after delay, asking for the rest where the body can be continued
    StartOver,  // again after delay, from the body's start
    NextMirror, // at once, from the next address
};

struct RetryDecision {
    NextStep step = NextStep::Fail;
    std::chrono::milliseconds delay{0};
    bool incomplete = false; // failed because what had arrived can no longer be completed
    bool again() const {
        return step == NextStep::Resume || step == NextStep::StartOver || step == NextStep::NextMirror;
    }
};

// draw, in [0, 1), places the wait within the delay: draw times the delay.
RetryDecision decideRetry(const TryOutcome& outcome, const TriesLeft& left, double draw);

} // namespace quorvel
