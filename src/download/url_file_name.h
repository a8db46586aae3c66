#pragma once

#include <QString>

namespace quorvel {

// The last segment of an address or relative path after "/" or "\", with every "%20" turned into a blank;
// no other escape is decoded. Empty for the empty text, for a text ending in a separator, and for "." and
// "..": never a path.
QString UrlFileName(const QString& text);

// The name the save dialog suggests for a file the list names: never a hidden file, which one Return in a
// dialog opened at the home folder would drop among the user's settings, nor a name that Windows reads as
// relative to a drive's current folder or as a stream of another file ("C:x.exe", "x.exe:s"). Leading dots
// go and colons become "_"; an empty result is "download".
QString SaveDialogName(const QString& fileName);

} // namespace quorvel
