#include "main_window_services.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>

namespace quorvel {

TForm1Services TForm1Services::system() {
    TForm1Services services;
    services.registry = platform::openCurrentUserRegistry();
    services.shell = platform::createSystemShell();
    services.shortcuts = platform::createSystemShortcutWriter();
    services.wine = platform::createWineStarter();
    services.prompts = std::make_unique<WidgetPrompts>();
    services.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    services.executablePath = QCoreApplication::applicationFilePath();
    return services;
}

} // namespace quorvel
