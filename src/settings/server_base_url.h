#pragma once

#include <QString>
#include <QStringList>

namespace quorvel {

class TSafeRegistry;

inline constexpr char DefaultServerBaseUrl[] = "https://updates.quorvel.example/";

// The family's web server: $QUORVEL_SERVER_URL, else the "ServerBaseUrl" value of the settings key, else
// the default. Only an http or https address is taken; a missing trailing "/" is added.
QString ReadServerBaseUrl(TSafeRegistry& reg);
// All the addresses the same source names, in order: the value may name several, one per line (or one per
// item of a REG_MULTI_SZ); those that are no address are left out. The first source that names any wins.
QStringList ReadServerBaseUrls(TSafeRegistry& reg);
// The address as a base for relative names ("/" added at the end), or an empty string when it is no http or
// https address with a host, or has a query or fragment that a relative name could not follow.
QString ServerBaseUrlFrom(const QString& text);

// The address of a file that the list names relative to the server. A blank, which libcurl refuses, is sent
// as "%20", as a browser sends it; everything else stays as the list has it.
QString ServerFileUrl(const QString& serverBaseUrl, const QString& relativeName);

} // namespace quorvel
