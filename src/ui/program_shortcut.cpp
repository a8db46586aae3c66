/*
 * Fills a shell link from the executable's absolute path and hands it to the platform's shortcut
 * writer.
 */
#include "program_shortcut.h"

#include <QDir>
#include <QFileInfo>

namespace quorvel {

void CreateShortcut(platform::ShortcutWriter& shortcuts, const QString& executablePath,
                    platform::ShortcutFolder folder, const QString& arguments) {
    const QFileInfo exe(executablePath);
    platform::ShellLink link;
    link.target = std::filesystem::path(QDir::toNativeSeparators(exe.absoluteFilePath()).toStdU16String());
    link.arguments = arguments.toStdU16String();
    // The added slash makes the folder end in a separator: on Windows, C:/Apps/q.exe gives the
    // working directory C:\Apps\.
    link.workingDirectory =
        std::filesystem::path(QDir::toNativeSeparators(exe.absolutePath() + u'/').toStdU16String());
    link.description = u"Quorvel Updater for Quorvel";
    shortcuts.write(folder, link);
}

} // namespace quorvel
