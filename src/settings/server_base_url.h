#pragma once

#include <QString>

namespace quorvel {

class TSafeRegistry;

inline constexpr char DefaultServerBaseUrl[] = "https://updates.quorvel.example/";

// The family's web server: $QUORVEL_SERVER_URL, else the "ServerBaseUrl" value of the settings key, else
// the default. Only an http or https address ending in "/" is taken.
QString ReadServerBaseUrl(TSafeRegistry& reg);
bool IsServerBaseUrl(const QString& text);

} // namespace quorvel
