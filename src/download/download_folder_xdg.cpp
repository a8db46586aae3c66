/*
 * Appends its own subfolder to Qt's generic cache location, without creating it.
 */
#include "download/download_folder.h"

#include <QStandardPaths>

namespace quorvel {

QString downloadTempFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/quorvel");
}

} // namespace quorvel
