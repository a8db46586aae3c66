#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace quorvel::publish {

struct FetchRequest {
    QString url;
    bool firstByteOnly = false; // "Range: bytes=0-0": whether the file is there, and its size
    qint64 maxBytes = 16 << 20; // a longer body fails; the program's own bound on what it holds
    // Given: the body goes here piece by piece instead of into FetchResult::body, without a bound.
    std::function<void(const char* data, qsizetype size)> sink;
};

struct FetchResult {
    QString error; // a failure of the transfer itself (no answer, refused, timed out, too large)
    long status = 0;
    QByteArray body;
    qint64 received = 0;
    qint64 size = -1; // the file's whole size as the answer tells it (Content-Range or Content-Length)
};

// One GET as the program makes it (its User-Agent, no-cache, redirects within http and https, TLS
// verified), through the program's own libcurl loader; blocks until it ends.
FetchResult fetch(const FetchRequest& request);

} // namespace quorvel::publish
