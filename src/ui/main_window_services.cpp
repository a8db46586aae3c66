#include "main_window_services.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>

namespace quorvel {

TForm1Services TForm1Services::system() {
    TForm1Services services;
    // The window's thread must never wait on another process's hold of the hive for more than a moment.
    services.registry = platform::openCurrentUserRegistry(platform::BriefWrites);
    services.shell = platform::createSystemShell();
    services.shortcuts = platform::createSystemShortcutWriter();
    services.wine = platform::createWineStarter();
    services.prompts = std::make_unique<WidgetPrompts>();
    services.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    services.executablePath = QCoreApplication::applicationFilePath();
    return services;
}

} // namespace quorvel
