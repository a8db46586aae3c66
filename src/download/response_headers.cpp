/*
 * Collects the fields of one answer from header lines fed one at a time. Each status line clears
 * them, so after a redirect only the last answer's fields remain.
 */
#include "download/response_headers.h"

#include <QList>

namespace quorvel {

bool ResponseHeaders::read(const QByteArray& raw) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith("HTTP/")) {
        *this = {};
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    // The blank line that ends the headers leaves here too.
    if (colon <= 0)
        return false;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "etag")
        etag = value;
    else if (name == "last-modified")
        lastModified = value;
    else if (name == "retry-after")
        retryAfter = value;
    else if (name == "accept-ranges")
        acceptRanges = value.toLower().split(',').contains("bytes");
    else if (name == "content-range" && value.startsWith("bytes ")) {
        // bytes FIRST-LAST/TOTAL, TOTAL possibly "*"
        const QByteArray range = value.mid(6);
        const qsizetype dash = range.indexOf('-');
        const qsizetype slash = range.indexOf('/');
        bool ok = false;
        const qint64 first = range.left(dash).toLongLong(&ok);
        rangeStart = dash > 0 && ok ? first : -1;
        const qint64 whole = range.mid(slash + 1).toLongLong(&ok);
        rangeTotal = slash > 0 && ok ? whole : -1;
    }
    return false;
}

QByteArray ResponseHeaders::validator() const {
    // A weak ETag is passed over, since If-Range needs a strong one.
    return !etag.isEmpty() && !etag.startsWith("W/") ? etag : lastModified;
}

} // namespace quorvel
