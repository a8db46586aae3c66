/*
 * Answers with Qt's temporary path itself, adding no subfolder and creating nothing.
 */
#include "download/download_folder.h"

#include <QDir>

namespace quorvel {

QString downloadTempFolder() {
    return QDir::tempPath();
}

} // namespace quorvel
