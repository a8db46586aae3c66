#pragma once

#include <QString>

namespace quorvel {

// Where installers are written while they arrive: the user's cache folder ($XDG_CACHE_HOME/quorvel) on
// systems that follow the XDG layout, the temporary folder on Windows. It may not exist yet.
QString downloadTempFolder();

} // namespace quorvel
