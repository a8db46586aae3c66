/*
 * Starts modules and opens installers, choosing between the desktop shell and Wine. A module is
 * judged by its Wine prefix, an installer by its first two bytes. Both Wine routes meet in
 * startWithWine, which turns a missing or failing Wine into a message for the caller to show.
 */
#include "program_starter.h"

#include "model/module_record.h"
#include "model/wine_installations.h"
#include "platform/shell.h"
#include "platform/wine_starter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quorvel {

namespace {

std::filesystem::path toPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// A file that cannot be opened or holds fewer than two bytes counts as no Windows program, so
// openInstaller leaves it to the shell.
bool isWindowsExecutable(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) && file.read(2) == "MZ";
}

} // namespace

ProgramStarter::ProgramStarter(platform::Shell& shell, platform::WineStarter* wine,
                               WineInstallations* installations)
    : m_shell(shell)
    , m_wine(wine)
    , m_installations(installations) {}

QString ProgramStarter::startModule(const ModuleRecord& entry) {
    const QString path = entry.exepath();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    // The prefix decides, not the file's content: a module that has one never reaches the shell,
    // even when there is no Wine starter.
    if (!entry.wineprefix().isEmpty())
        return startWithWine(entry.wineprefix(), path);
    m_shell.start(toPath(path), {});
    return {};
}

QString ProgramStarter::openInstaller(const QString& fileName) {
    if (m_wine && isWindowsExecutable(fileName))
        return startWithWine(m_installations ? m_installations->prefix() : QString(), fileName);
    m_shell.open(fileName.toStdU16String());
    return {};
}

QString ProgramStarter::startWithWine(const QString& prefix, const QString& fileName) {
    const QString name = QDir::toNativeSeparators(fileName);
    if (!m_wine || !m_wine->available())
        return QStringLiteral("%1 is a Windows program: Wine is needed to start it, and \"wine\" was not "
                              "found.")
            .arg(name);
    if (!m_wine->start(toPath(prefix), toPath(fileName)))
        return QStringLiteral("%1 could not be started with Wine.").arg(name);
    return {};
}

} // namespace quorvel
