#pragma once

#include <QByteArray>

namespace quorvel {

// What the grabber reads from an answer's header lines: its validators, whether it takes ranges, which part
// of the body it carries and how long it asks to be left alone.
struct ResponseHeaders {
    QByteArray etag;
    QByteArray lastModified;
    QByteArray retryAfter;
    bool acceptRanges = false; // "Accept-Ranges: bytes"
    qint64 rangeStart = -1;    // of Content-Range; -1: none, or unreadable
    qint64 rangeTotal = -1;    // of Content-Range; -1: none, unknown ("*") or unreadable

    // Takes one header line as libcurl hands it over (line end included). A status line begins another
    // answer (after a redirect, or an interim 1xx): it forgets what came before and returns true.
    bool read(const QByteArray& line);
    // What a later request's If-Range names: a strong ETag, else Last-Modified (empty: nothing to name).
    QByteArray validator() const;
};

} // namespace quorvel
