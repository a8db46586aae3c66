#pragma once

#include <QString>

namespace quorvel {

namespace platform {
class Shell;
class WineStarter;
} // namespace platform

class ModuleRecord;
class WineInstallations;

// Starts what the user asked for: an installed module, or a saved installer. Where Windows programs do not
// run by themselves (there is a Wine starter), a Windows program (a module of the Wine prefix, an "MZ"
// installer) is started through Wine only, never natively; everything else goes to the desktop.
class ProgramStarter {
public:
    // wine and installations may be null (wine: Windows programs run by themselves); none is owned.
    ProgramStarter(platform::Shell& shell, platform::WineStarter* wine, WineInstallations* installations);

    // Starts the module's executable when it is a file. Empty, or why it was not started.
    QString startModule(const ModuleRecord& entry);
    // A Windows executable ("MZ") runs under Wine in the prefix (without one, in the prefix Wine makes
    // itself); anything else is opened by the desktop. Empty, or why it was not started.
    QString openInstaller(const QString& fileName);

private:
    QString startWithWine(const QString& prefix, const QString& fileName);

    platform::Shell& m_shell;
    platform::WineStarter* m_wine;
    WineInstallations* m_installations;
};

} // namespace quorvel
