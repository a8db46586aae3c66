/*
 * Answers two questions about a failed transfer: whether another try may help, and what to tell
 * the user. Two constant tables hold the facts, one by curl code and one by HTTP status. Their
 * lookups return null for anything unlisted, which counts as not transient and is worded in
 * general terms. plainReason words a curl code by its kind, so that several codes share a
 * sentence, and leaves certificate trouble to certificateReason.
 */
#include "download/transfer_failure.h"

#include <QUrl>

#include <cerrno>

namespace quorvel {
namespace {

enum class Kind { Unresolved, ProxyUnresolved, Unreachable, TimedOut, Certificate, BrokeOff, RedirectLoop };

struct Failure {
    CURLcode code;
    Kind kind;
    bool transient;
};

// The lookup takes the first match, so a code belongs here once. A name that does not resolve is
// not transient: decideRetry may move on to a mirror, but does not wait and ask the same address
// again.
constexpr Failure Failures[] = {
    {CURLE_COULDNT_RESOLVE_HOST, Kind::Unresolved, false},
    {CURLE_COULDNT_RESOLVE_PROXY, Kind::ProxyUnresolved, false},
    {CURLE_COULDNT_CONNECT, Kind::Unreachable, true},
    {CURLE_OPERATION_TIMEDOUT, Kind::TimedOut, true},
    {CURLE_PEER_FAILED_VERIFICATION, Kind::Certificate, false},
    {CURLE_SSL_CACERT_BADFILE, Kind::Certificate, false},
    {CURLE_SSL_CONNECT_ERROR, Kind::Certificate, false},
    {CURLE_RECV_ERROR, Kind::BrokeOff, true},
    {CURLE_SEND_ERROR, Kind::BrokeOff, true},
    {CURLE_PARTIAL_FILE, Kind::BrokeOff, true},
    {CURLE_GOT_NOTHING, Kind::BrokeOff, true},
    {CURLE_HTTP2, Kind::BrokeOff, true},
    {CURLE_HTTP2_STREAM, Kind::BrokeOff, true},
    {CURLE_TOO_MANY_REDIRECTS, Kind::RedirectLoop, false},
};

const Failure* failureOf(CURLcode code) {
    for (const Failure& failure : Failures) {
        if (failure.code == code)
            return &failure;
    }
    return nullptr;
}

// The statuses a file server sends, with their phrase (HTTP/2 sends none of its own).
struct Status {
    int status;
    const char* phrase;
    bool transient;
};

// transient governs only a repeat at the same address. 500 and 501 are false here, yet decideRetry
// still turns to a waiting mirror for them, as it does for any status from 500 up.
constexpr Status Statuses[] = {
    {400, "Bad Request", false},
    {401, "Unauthorized", false},
    {403, "Forbidden", false},
    {404, "Not Found", false},
    {405, "Method Not Allowed", false},
    {408, "Request Timeout", true},
    {410, "Gone", false},
    {416, "Range Not Satisfiable", false},
    {429, "Too Many Requests", true},
    {500, "Internal Server Error", false},
    {501, "Not Implemented", false},
    {502, "Bad Gateway", true},
    {503, "Service Unavailable", true},
    {504, "Gateway Timeout", true},
};

const Status* statusOf(int status) {
    for (const Status& known : Statuses) {
        if (known.status == status)
            return &known;
    }
    return nullptr;
}

// Picks the sentence by searching the TLS library's message, which must already be in lower case.
// The first match wins: a text with both "expired" and "issuer" is reported as expired.
QString certificateReason(CURLcode code, const QString& lower, const QString& host) {
    if (lower.contains(u"expired"))
        return QStringLiteral("The certificate of %1 has expired.").arg(host);
    if (lower.contains(u"not yet valid"))
        return QStringLiteral("The certificate of %1 is not valid yet.").arg(host);
    if (lower.contains(u"subject name") || lower.contains(u"does not match") ||
        lower.contains(u"hostname mismatch"))
        return QStringLiteral("The certificate of %1 is made out to another name.").arg(host);
    if (lower.contains(u"self-signed") || lower.contains(u"self signed") || lower.contains(u"issuer"))
        return QStringLiteral("The certificate of %1 is not trusted (self-signed, or from an authority "
                              "this computer does not know).")
            .arg(host);
    // The other codes of this kind can mean a failed handshake or an unreadable CA file, so they
    // get the wider sentence below, which does not blame the certificate.
    if (code == CURLE_PEER_FAILED_VERIFICATION)
        return QStringLiteral("The certificate of %1 could not be verified.").arg(host);
    return QStringLiteral("The secure connection to %1 failed.").arg(host);
}

} // namespace

bool isTransient(CURLcode code) {
    const Failure* failure = failureOf(code);
    return failure && failure->transient;
}

bool isTransientStatus(int status) {
    const Status* known = statusOf(status);
    return known && known->transient;
}

QString plainReason(CURLcode code, long osError, const QByteArray& detail, const QUrl& url) {
    const QString host = url.host();
    // QUrl::port is -1 when the address names no port, and then the host stands alone; with port
    // 8443 the text reads host:8443.
    const QString endpoint = url.port() > 0 ? host + u':' + QString::number(url.port()) : host;
    const QString lower = QString::fromUtf8(detail).toLower();
    const Failure* failure = failureOf(code);
    // An unlisted code gets curl's own text, which has no full stop at its end.
    if (!failure)
        return QString::fromUtf8(curl_easy_strerror(code)) + u'.';
    switch (failure->kind) {
    case Kind::Unresolved:
        return QStringLiteral("The name %1 could not be resolved.").arg(host);
    case Kind::ProxyUnresolved:
        return QStringLiteral("The proxy's name could not be resolved.");
    // curl reports a refusal and an unreachable host with the same code, so the system's error
    // number or the message has to tell them apart.
    case Kind::Unreachable:
        // ECONNREFUSED, or Windows' WSAECONNREFUSED.
        if (osError == ECONNREFUSED || osError == 10061 || lower.contains(u"refused"))
            return QStringLiteral("%1 refused the connection.").arg(endpoint);
        return QStringLiteral("%1 could not be reached.").arg(endpoint);
    case Kind::TimedOut:
        return QStringLiteral("The connection to %1 timed out.").arg(endpoint);
    case Kind::Certificate:
        return certificateReason(code, lower, host);
    case Kind::BrokeOff:
        return QStringLiteral("The connection to %1 broke off.").arg(endpoint);
    case Kind::RedirectLoop:
        return QStringLiteral("%1 redirects without end.").arg(host);
    }
    // Each Kind returns from its own case above; a new one without a case would end here with an
    // empty reason.
    return {};
}

QString answerReason(int status) {
    // Nothing to explain below 400, nor for 0, which stands for no answer.
    if (status < 400)
        return {};
    const Status* known = statusOf(status);
    // 404 reads "The server answered 404 Not Found."; an unlisted 418 gives the number alone.
    if (!known)
        return QStringLiteral("The server answered %1.").arg(status);
    return QStringLiteral("The server answered %1 %2.").arg(status).arg(QLatin1String(known->phrase));
}

} // namespace quorvel
