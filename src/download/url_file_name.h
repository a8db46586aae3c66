#pragma once

#include <QString>

namespace quorvel {

// The last segment of an address or relative path after "/" or "\", with every "%20" turned into a blank;
// no other escape is decoded. Empty for the empty text, for a text ending in a separator, and for "." and
// "..": never a path.
QString UrlFileName(const QString& text);

} // namespace quorvel
