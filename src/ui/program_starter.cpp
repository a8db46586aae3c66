#include "program_starter.h"

#include "model/appbutton.h"
#include "model/wine_installations.h"
#include "platform/shell.h"
#include "platform/wine_starter.h"

#include <QFile>
#include <QFileInfo>

namespace quorvel {

namespace {

std::filesystem::path toPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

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

void ProgramStarter::startModule(const Tappbutton& entry) {
    const QString path = entry.exepath();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    if (!entry.wineprefix().isEmpty() && m_wine && m_wine->available()) {
        m_wine->start(toPath(entry.wineprefix()), toPath(path));
        return;
    }
    m_shell.start(toPath(path), {});
}

void ProgramStarter::openInstaller(const QString& fileName) {
    if (m_wine && m_installations && isWindowsExecutable(fileName) && m_wine->available()) {
        const QString prefix = m_installations->prefix();
        if (!prefix.isEmpty()) {
            m_wine->start(toPath(prefix), toPath(fileName));
            return;
        }
    }
    m_shell.open(fileName.toStdU16String());
}

} // namespace quorvel
