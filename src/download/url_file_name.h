#pragma once

#include <QString>

namespace quorvel {

// The last "/"-separated segment of an address or relative path, with every "%20" turned into a blank;
// no other escape is decoded. Empty for the empty text and for a text ending in "/".
QString UrlFileName(const QString& text);

} // namespace quorvel
