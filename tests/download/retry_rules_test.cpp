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

TEST(RetryRules, WhatIsTriedAgainAfterWhatWait) {
    const milliseconds unlimited = milliseconds::max();
    const struct {
        const char* name;
        TryOutcome outcome;
        TriesLeft left;
        NextStep step;
        milliseconds delay;
        bool incomplete;
    } cases[] = {
        {"a whole body", {CURLE_OK, 200}, {false, seconds(1), unlimited}, NextStep::Finish, {}, false},
        {"a missing file is an answer",
         {CURLE_OK, 404},
         {true, seconds(1), unlimited},
         NextStep::Finish,
         {},
         false},
        {"cut off: the rest after the delay",
         {CURLE_PARTIAL_FILE, 200},
         {false, seconds(2), unlimited},
         NextStep::Resume,
         seconds(2),
         false},
        {"refused",
         {CURLE_COULDNT_CONNECT},
         {false, seconds(1), unlimited},
         NextStep::Resume,
         seconds(1),
         false},
        {"timed out",
         {CURLE_OPERATION_TIMEDOUT},
         {false, seconds(4), unlimited},
         NextStep::Resume,
         seconds(4),
         false},
        {"cut off, no try left",
         {CURLE_RECV_ERROR},
         {false, std::nullopt, unlimited},
         NextStep::Fail,
         {},
         false},
        {"a name that does not resolve is not tried again",
         {CURLE_COULDNT_RESOLVE_HOST},
         {false, seconds(1), unlimited},
         NextStep::Fail,
         {},
         false},
        {"a certificate is not tried again",
         {CURLE_PEER_FAILED_VERIFICATION},
         {false, seconds(1), unlimited},
         NextStep::Fail,
         {},
         false},
        {"no try that would begin after the deadline",
         {CURLE_RECV_ERROR},
         {false, seconds(2), seconds(2)},
         NextStep::Fail,
         {},
         false},
        {"a try that begins before it",
         {CURLE_RECV_ERROR},
         {false, seconds(2), milliseconds(2001)},
         NextStep::Resume,
         seconds(2),
         false},
        {"cancelled", {CURLE_RECV_ERROR, 0, true}, {true, seconds(1), unlimited}, NextStep::Fail, {}, false},
        {"too large: final whatever is left",
         {CURLE_WRITE_ERROR, 200, true},
         {true, seconds(1), unlimited},
         NextStep::Fail,
         {},
         false},
        {"the network failed: the next mirror at once",
         {CURLE_COULDNT_CONNECT},
         {true, seconds(1), unlimited},
         NextStep::NextMirror,
         {},
         false},
        {"even when no try is left",
         {CURLE_COULDNT_CONNECT},
         {true, std::nullopt, unlimited},
         NextStep::NextMirror,
         {},
         false},
        {"a server error: the next mirror",
         {CURLE_OK, 500},
         {true, seconds(1), unlimited},
         NextStep::NextMirror,
         {},
         false},
        {"a server error without a mirror stands",
         {CURLE_OK, 500},
         {false, seconds(1), unlimited},
         NextStep::Finish,
         {},
         false},
        {"503: again after the delay",
         {CURLE_OK, 503},
         {false, seconds(1), unlimited},
         NextStep::Resume,
         seconds(1),
         false},
        {"429", {CURLE_OK, 429}, {false, seconds(1), unlimited}, NextStep::Resume, seconds(1), false},
        {"502", {CURLE_OK, 502}, {false, seconds(1), unlimited}, NextStep::Resume, seconds(1), false},
        {"504", {CURLE_OK, 504}, {false, seconds(1), unlimited}, NextStep::Resume, seconds(1), false},
        {"408", {CURLE_OK, 408}, {false, seconds(1), unlimited}, NextStep::Resume, seconds(1), false},
        {"503 with no try left: its page stands",
         {CURLE_OK, 503},
         {false, std::nullopt, unlimited},
         NextStep::Finish,
         {},
         false},
        {"Retry-After replaces the delay",
         {CURLE_OK, 503, false, false, false, seconds(30)},
         {false, seconds(1), unlimited},
         NextStep::Resume,
         seconds(30),
         false},
        {"shorter than the delay too",
         {CURLE_OK, 503, false, false, false, milliseconds(0)},
         {false, seconds(4), unlimited},
         NextStep::Resume,
         milliseconds(0),
         false},
        {"a minute is still waited for",
         {CURLE_OK, 503, false, false, false, seconds(60)},
         {false, seconds(1), unlimited},
         NextStep::Resume,
         seconds(60),
         false},
        {"longer than a minute: the answer stands",
         {CURLE_OK, 503, false, false, false, milliseconds(60001)},
         {false, seconds(1), unlimited},
         NextStep::Finish,
         {},
         false},
        {"Retry-After beyond the deadline: the answer stands",
         {CURLE_OK, 503, false, false, false, seconds(10)},
         {false, seconds(1), seconds(10)},
         NextStep::Finish,
         {},
         false},
        {"416 to a resumed try: the whole body again",
         {CURLE_OK, 416, false, true},
         {false, seconds(1), unlimited},
         NextStep::StartOver,
         seconds(1),
         false},
        {"416 to a resumed try, no try left",
         {CURLE_OK, 416, false, true},
         {false, std::nullopt, unlimited},
         NextStep::Fail,
         {},
         true},
        {"416 to a whole request is an answer",
         {CURLE_OK, 416},
         {false, seconds(1), unlimited},
         NextStep::Finish,
         {},
         false},
        {"a part not asked for: start over",
         {CURLE_WRITE_ERROR, 206, false, true, true},
         {true, seconds(1), unlimited},
         NextStep::StartOver,
         seconds(1),
         false},
        {"a part not asked for, no try left",
         {CURLE_WRITE_ERROR, 206, false, true, true},
         {false, std::nullopt, unlimited},
         NextStep::Fail,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RetryDecision decision = decideRetry(c.outcome, c.left);
        EXPECT_EQ(int(decision.step), int(c.step));
        EXPECT_EQ(decision.delay.count(), c.delay.count());
        EXPECT_EQ(decision.incomplete, c.incomplete);
        EXPECT_EQ(decision.again(), c.step != NextStep::Finish && c.step != NextStep::Fail);
    }
}

TEST(RetryRules, RetryAfterAsSecondsOrDate) {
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
    for (CURLcode code : {CURLE_OK, CURLE_COULDNT_RESOLVE_HOST, CURLE_PEER_FAILED_VERIFICATION,
                          CURLE_TOO_MANY_REDIRECTS, CURLE_WRITE_ERROR, CURLE_UNSUPPORTED_PROTOCOL}) {
        EXPECT_FALSE(isTransient(code)) << code;
    }
    for (int status : {408, 429, 502, 503, 504}) {
        EXPECT_TRUE(isTransientStatus(status)) << status;
    }
    for (int status : {200, 206, 400, 404, 416, 500, 501, 599}) {
        EXPECT_FALSE(isTransientStatus(status)) << status;
    }
}

TEST(FailureReason, InPlainWords) {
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
    EXPECT_EQ(answerReason(200), QString());
    EXPECT_EQ(answerReason(404), QStringLiteral("The server answered 404 Not Found."));
    EXPECT_EQ(answerReason(418), QStringLiteral("The server answered 418."));
}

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

    headers.read("Content-Range: bytes 100-199/*\r\n");
    EXPECT_EQ(headers.rangeStart, 100);
    EXPECT_EQ(headers.rangeTotal, -1);
    headers.read("ETag: W/\"weak\"\r\n");
    EXPECT_EQ(headers.validator(), headers.lastModified) << "a weak ETag cannot name a range's file";

    // The next answer (after a redirect) starts from nothing.
    EXPECT_TRUE(headers.read("HTTP/2 200\r\n"));
    EXPECT_TRUE(headers.etag.isEmpty());
    EXPECT_FALSE(headers.acceptRanges);
    EXPECT_EQ(headers.rangeStart, -1);
    EXPECT_TRUE(headers.validator().isEmpty());
}

} // namespace
} // namespace quorvel
