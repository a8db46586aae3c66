#pragma once

#include <QString>

namespace quorvel {

namespace platform {
class Shell;
class WineStarter;
} // namespace platform

class Tappbutton;
class WineInstallations;

// Starts what the user asked for: an installed module, or a saved installer. Windows programs of the Wine
// prefix go to Wine; everything else to the desktop, as on any system without Wine.
class ProgramStarter {
public:
    // wine and installations may be null (a system without Wine); none is owned.
    ProgramStarter(platform::Shell& shell, platform::WineStarter* wine, WineInstallations* installations);

    // Starts the module's executable when it is a file; nothing is reported either way.
    void startModule(const Tappbutton& entry);
    // A Windows executable ("MZ") runs under Wine in the prefix when there are both; anything else is opened
    // by the desktop.
    void openInstaller(const QString& fileName);

private:
    platform::Shell& m_shell;
    platform::WineStarter* m_wine;
    WineInstallations* m_installations;
};

} // namespace quorvel
