#pragma once

#include <QString>

namespace quorvel {

class TSafeRegistry;

inline constexpr char DefaultServerBaseUrl[] = "https://updates.quorvel.example/";

// The family's web server: $QUORVEL_SERVER_URL, else the "ServerBaseUrl" value of the settings key, else
// the default. Only an http or https address is taken; a missing trailing "/" is added.
QString ReadServerBaseUrl(TSafeRegistry& reg);
// The address as a base for relative names ("/" added at the end), or an empty string when it is no http or
// https address with a host, or has a query or fragment that a relative name could not follow.
QString ServerBaseUrlFrom(const QString& text);

} // namespace quorvel
