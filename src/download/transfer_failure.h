#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

class QUrl;

namespace quorvel {

// What libcurl's failures and a server's statuses mean to the download: whether another try may go
// better, and what to tell the user. One table each, so that the two never disagree.

// A failure of the network (refused, reset, cut off, stalled, timed out) that another try may well not
// meet.
bool isTransient(CURLcode code);
// A status that says "later" (408, 429, 502, 503, 504).
bool isTransientStatus(int status);

// What went wrong, as a user can act on it: which name, which connection, which certificate. detail is
// libcurl's error buffer, osError the system's error number of a failed connection.
QString plainReason(CURLcode code, long osError, const QByteArray& detail, const QUrl& url);
// "The server answered 404 Not Found."; empty below 400.
QString answerReason(int status);

} // namespace quorvel
