/*
 * Checks the rules applied once a download try has ended, without a network, a clock or chance:
 * outcome, tries left, random draw and current time are passed in, so each expected result is
 * exact. Small builders make the inputs that decideRetry turns into a next step and a wait. The
 * other tests cover the parsed Retry-After value, the codes and statuses worth another try, the
 * sentence shown for a failure, and the header lines gathered for one answer.
 */
#include "download/response_headers.h"
#include "download/retry_rules.h"
#include "download/transfer_failure.h"

#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>

namespace quorvel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A deadline so far off that no wait in the table reaches it; rows about the deadline pass their
// own time.
constexpr milliseconds Unlimited = milliseconds::max();

TryOutcome failed(CURLcode code) {
    return {code};
}

// An HTTP error is still CURLE_OK here, since the transfer itself succeeded and only the status
// tells. Minus one means that no Retry-After was sent; zero is a real wait of no length. The
// values go in by position, so the order of TryOutcome's members matters.
TryOutcome answered(int status, milliseconds retryAfter = milliseconds(-1)) {
    return {CURLE_OK, status, false, false, false, retryAfter};
}

// Works on its own copy, so a row can wrap failed() or answered(). startOver marks an answer that
// was not the part asked for.
TryOutcome resumed(TryOutcome outcome, bool startOver = false) {
    outcome.resuming = true;
    outcome.startOver = startOver;
    return outcome;
}

// A final outcome outranks the rest: its row offers both a mirror and a delay, and still expects
// Fail.
TryOutcome noOtherTry(TryOutcome outcome) {
    outcome.final = true;
    return outcome;
}

// The next try's delay (none: no try left), the time to the deadline, whether a mirror waits.
TriesLeft left(std::optional<milliseconds> delay, milliseconds time = Unlimited, bool mirror = false) {
    return {mirror, delay, time};
}

// Each row is one call of decideRetry. With no mirror and no try left, a 503 stands as the answer
// (Finish) while a broken transfer is an error (Fail). A 416 to a resumed try fails too, marked as
// incomplete.
TEST(RetryRules, WhatIsTriedAgainAfterWhatWait) {
    using enum NextStep;
    // No try left, which is not the same as a delay of zero: that would be another try at once.
    const std::optional<milliseconds> none;
    const auto mirror = [](std::optional<milliseconds> delay) { return left(delay, Unlimited, true); };
    const struct {
        const char* name;
        TryOutcome outcome;
        TriesLeft left;
        double draw; // where the wait falls within the delay
        NextStep step;
        milliseconds delay;
        bool incomplete = false;
    } cases[] = {
        {"a whole body", answered(200), left(seconds(1)), 0.5, Finish, {}},
        {"a missing file is an answer", answered(404), mirror(seconds(1)), 0.5, Finish, {}},
        {"a server error without a mirror stands", answered(500), left(seconds(1)), 0.5, Finish, {}},
        {"refused: again", failed(CURLE_COULDNT_CONNECT), left(seconds(1)), 0.5, Resume, milliseconds(500)},
        {"timed out", failed(CURLE_OPERATION_TIMEDOUT), left(seconds(4)), 0.5, Resume, seconds(2)},
        {"cut off: the rest", failed(CURLE_PARTIAL_FILE), left(seconds(2)), 0.5, Resume, seconds(1)},
        {"cut off, no try left", failed(CURLE_RECV_ERROR), left(none), 0.5, Fail, {}},
        {"a name that does not resolve: no other try",
         failed(CURLE_COULDNT_RESOLVE_HOST),
         left(seconds(1)),
         0.5,
         Fail,
         {}},
        {"a certificate: no other try",
         failed(CURLE_PEER_FAILED_VERIFICATION),
         left(seconds(1)),
         0.5,
         Fail,
         {}},
        {"cancelled, refused or too large",
         noOtherTry(failed(CURLE_WRITE_ERROR)),
         mirror(seconds(1)),
         0.5,
         Fail,
         {}},
        {"the network failed: the next mirror at once",
         failed(CURLE_COULDNT_CONNECT),
         mirror(seconds(1)),
         0.5,
         NextMirror,
         {}},
        {"also with no try left", failed(CURLE_COULDNT_CONNECT), mirror(none), 0.5, NextMirror, {}},
        {"a server error: the next mirror", answered(500), mirror(seconds(1)), 0.5, NextMirror, {}},
        {"408", answered(408), left(seconds(1)), 0.5, Resume, milliseconds(500)},
        {"429", answered(429), left(seconds(1)), 0.5, Resume, milliseconds(500)},
        {"502", answered(502), left(seconds(1)), 0.5, Resume, milliseconds(500)},
        {"503", answered(503), left(seconds(1)), 0.5, Resume, milliseconds(500)},
        {"504", answered(504), left(seconds(1)), 0.5, Resume, milliseconds(500)},
        {"503 with no try left: its page stands", answered(503), left(none), 0.5, Finish, {}},
        {"416 to a resumed try: the whole body again", resumed(answered(416)), left(seconds(1)), 0.5,
         StartOver, milliseconds(500)},
        {"416 to a resumed try, no try left", resumed(answered(416)), left(none), 0.5, Fail, {}, true},
        {"416 to a whole request is an answer", answered(416), left(seconds(1)), 0.5, Finish, {}},
        {"a part not asked for: start over", resumed(failed(CURLE_WRITE_ERROR), true), mirror(seconds(1)),
         0.5, StartOver, milliseconds(500)},
        {"a part not asked for, no try left",
         resumed(failed(CURLE_WRITE_ERROR), true),
         left(none),
         0.5,
         Fail,
         {}},
        // Full jitter: the wait is the draw's share of the delay.
        {"drawn at the start", failed(CURLE_RECV_ERROR), left(seconds(4)), 0.0, Resume, milliseconds(0)},
        {"drawn at the end", failed(CURLE_RECV_ERROR), left(seconds(4)), 0.999, Resume, milliseconds(3996)},
        {"a 503's wait is drawn too", answered(503), left(seconds(2)), 0.25, Resume, milliseconds(500)},
        // The deadline: no try that could not begin before it, by the wait drawn.
        {"a wait that ends at the deadline",
         failed(CURLE_RECV_ERROR),
         left(seconds(4), seconds(2)),
         0.5,
         Fail,
         {}},
        {"a wait that ends before it", failed(CURLE_RECV_ERROR), left(seconds(4), milliseconds(2001)), 0.5,
         Resume, seconds(2)},
        // Retry-After replaces the wait, never drawn shorter: the server is not asked earlier than it said.
        {"Retry-After in place of the delay", answered(503, seconds(30)), left(seconds(1)), 0.5, Resume,
         seconds(30)},
        {"whatever the draw", answered(503, seconds(30)), left(seconds(1)), 0.0, Resume, seconds(30)},
        {"shorter than the delay too", answered(503, milliseconds(0)), left(seconds(4)), 0.9, Resume,
         milliseconds(0)},
        {"a minute is still waited for", answered(503, seconds(60)), left(seconds(1)), 0.5, Resume,
         seconds(60)},
        {"longer than a minute: the answer stands",
         answered(503, milliseconds(60001)),
         left(seconds(1)),
         0.5,
         Finish,
         {}},
        {"Retry-After beyond the deadline: the answer stands",
         answered(503, seconds(10)),
         left(seconds(1), seconds(10)),
         0.5,
         Finish,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The wait is delay times draw: 4000 ms at 0.999 gives 3996. It must end strictly before
        // the deadline: 4000 ms at 0.5 is 2000, which fails with 2000 ms left but resumes with
        // 2001. A Retry-After is compared undrawn, so 10 s with 10 s left ends in Finish.
        const RetryDecision decision = decideRetry(c.outcome, c.left, c.draw);
        EXPECT_EQ(int(decision.step), int(c.step));
        EXPECT_EQ(decision.delay.count(), c.delay.count());
        EXPECT_EQ(decision.incomplete, c.incomplete);
        // again() has to agree with the step: true for Resume, StartOver and NextMirror, after
        // which another request follows.
        EXPECT_EQ(decision.again(), c.step != Finish && c.step != Fail);
    }
}

// Minus one stands for a value that gives no wait: an empty one, a negative number, a word, or a
// date in a zone other than GMT.
TEST(RetryRules, RetryAfterAsSecondsOrDate) {
    // The 250 ms past the full second show that the clock is not rounded: a date two seconds after
    // the full minute leaves 2000 - 250 = 1750 ms.
    const QDateTime now(QDate(2026, 12, 17), QTime(20, 0, 0, 250), QTimeZone::utc());
    const struct {
        const char* value;
        qint64 milliseconds;
    } cases[] = {
        {"", -1},
        {"0", 0},
        {"120", 120000},
        {"-5", -1},
        {"99999999999", 86400000}, // at most a day, whatever a server names
        {"soon", -1},
        // A date has whole seconds: the wait runs to the millisecond.
        {"Thu, 17 Dec 2026 20:00:02 GMT", 1750},
        {"Thu, 17 Dec 2026 19:59:00 GMT", 0}, // already past
        {"Thu, 17 Dec 2026 20:00:02 CET", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(retryAfter(QByteArray(c.value), now).count(), c.milliseconds);
    }
}

TEST(RetryRules, TransientFailuresAndStatuses) {
    for (CURLcode code : {CURLE_COULDNT_CONNECT, CURLE_OPERATION_TIMEDOUT, CURLE_RECV_ERROR, CURLE_SEND_ERROR,
                          CURLE_PARTIAL_FILE, CURLE_GOT_NOTHING, CURLE_HTTP2, CURLE_HTTP2_STREAM}) {
        EXPECT_TRUE(isTransient(code)) << code;
    }
    // CURLE_OK is here because a finished transfer is judged by its status instead.
    // CURLE_WRITE_ERROR arises on the receiving side, when the data is not taken.
    for (CURLcode code : {CURLE_OK, CURLE_COULDNT_RESOLVE_HOST, CURLE_PEER_FAILED_VERIFICATION,
                          CURLE_TOO_MANY_REDIRECTS, CURLE_WRITE_ERROR, CURLE_UNSUPPORTED_PROTOCOL}) {
        EXPECT_FALSE(isTransient(code)) << code;
    }
    for (int status : {408, 429, 502, 503, 504}) {
        EXPECT_TRUE(isTransientStatus(status)) << status;
    }
    // 500 is not repeated at the same address, though a waiting mirror is tried for it. 416
    // depends on whether the try was resumed, which the status alone cannot tell.
    for (int status : {200, 206, 400, 404, 416, 500, 501, 599}) {
        EXPECT_FALSE(isTransientStatus(status)) << status;
    }
}

// One curl code can cover several causes. ECONNREFUSED tells a refusal from a host that could not
// be reached, and the detail text tells the certificate failures apart; when that is empty, the
// general sentence is given.
TEST(FailureReason, InPlainWords) {
    // The port is not the default one, so the rows show which sentences name it: those about
    // reaching the host or losing the connection do, those about the name, the certificate, the
    // handshake or redirects do not.
    const QUrl url(QStringLiteral("https://files.example:8443/x.exe"));
    const struct {
        const char* name;
        CURLcode code;
        long osError;
        const char* detail;
        QString reason;
    } cases[] = {
        {"unresolved", CURLE_COULDNT_RESOLVE_HOST, 0, "", "The name files.example could not be resolved."},
        {"refused", CURLE_COULDNT_CONNECT, ECONNREFUSED, "", "files.example:8443 refused the connection."},
        {"unreachable", CURLE_COULDNT_CONNECT, 0, "No route to host",
         "files.example:8443 could not be reached."},
        {"timed out", CURLE_OPERATION_TIMEDOUT, 0, "", "The connection to files.example:8443 timed out."},
        {"broke off", CURLE_PARTIAL_FILE, 0, "", "The connection to files.example:8443 broke off."},
        {"expired", CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: certificate has expired",
         "The certificate of files.example has expired."},
        {"self-signed", CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: self-signed certificate",
         "The certificate of files.example is not trusted (self-signed, or from an authority this computer "
         "does not know)."},
        {"another name", CURLE_PEER_FAILED_VERIFICATION, 0,
         "SSL: no alternative certificate subject name matches target host name",
         "The certificate of files.example is made out to another name."},
        {"unverified", CURLE_PEER_FAILED_VERIFICATION, 0, "",
         "The certificate of files.example could not be verified."},
        {"handshake", CURLE_SSL_CONNECT_ERROR, 0, "", "The secure connection to files.example failed."},
        {"redirect loop", CURLE_TOO_MANY_REDIRECTS, 0, "", "files.example redirects without end."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainReason(c.code, c.osError, QByteArray(c.detail), url), c.reason);
    }
    // A good status needs no reason, and one without a known phrase, such as 418, is given by
    // number alone.
    EXPECT_EQ(answerReason(200), QString());
    EXPECT_EQ(answerReason(404), QStringLiteral("The server answered 404 Not Found."));
    EXPECT_EQ(answerReason(418), QStringLiteral("The server answered 418."));
}

// Lines go in one at a time, as curl hands them to a header callback, and the fields add up until
// the next status line. read() returns true for a status line and false for a field.
TEST(ResponseHeaders, ReadLineByLine) {
    ResponseHeaders headers;
    EXPECT_TRUE(headers.read("HTTP/1.1 206 Partial Content\r\n"));
    EXPECT_FALSE(headers.read("ETag: \"abc\"\r\n"));
    headers.read("last-modified:  Sun, 06 Nov 1994 08:49:37 GMT \r\n");
    headers.read("Accept-Ranges: Bytes\r\n");
    headers.read("Content-Range: bytes 100-199/300\r\n");
    headers.read("Retry-After: 5\r\n");
    headers.read("no colon here\r\n");
    EXPECT_EQ(headers.etag, QByteArray("\"abc\""));
    EXPECT_EQ(headers.lastModified, QByteArray("Sun, 06 Nov 1994 08:49:37 GMT"));
    EXPECT_TRUE(headers.acceptRanges);
    EXPECT_EQ(headers.rangeStart, 100);
    EXPECT_EQ(headers.rangeTotal, 300);
    EXPECT_EQ(headers.retryAfter, QByteArray("5"));
    EXPECT_EQ(headers.validator(), QByteArray("\"abc\""));

    // The new Content-Range replaces the earlier one as a whole: its total is unknown, so the old
    // 300 must not linger and becomes -1.
    headers.read("Content-Range: bytes 100-199/*\r\n");
    EXPECT_EQ(headers.rangeStart, 100);
    EXPECT_EQ(headers.rangeTotal, -1);
    // W/ marks a weak ETag, which promises equal meaning but not equal bytes. Joining a kept part
    // with the rest needs equal bytes, so the date is used.
    headers.read("ETag: W/\"weak\"\r\n");
    EXPECT_EQ(headers.validator(), headers.lastModified) << "a weak ETag cannot name a range's file";

    // The next answer (after a redirect) starts from nothing.
    EXPECT_TRUE(headers.read("HTTP/2 200\r\n"));
    EXPECT_TRUE(headers.etag.isEmpty());
    EXPECT_FALSE(headers.acceptRanges);
    EXPECT_EQ(headers.rangeStart, -1);
    // Without the reset, a redirect's validator could be taken for that of the file it leads to.
    EXPECT_TRUE(headers.validator().isEmpty());
}

} // namespace
} // namespace quorvel
