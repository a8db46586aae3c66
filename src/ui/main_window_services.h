#pragma once

#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/shortcuts.h"
#include "platform/wine_starter.h"
#include "ui/prompts.h"

#include <QString>

#include <functional>
#include <memory>

namespace quorvel {

// What the window talks to outside itself. The program passes the system's; tests pass their own.
struct TForm1Services {
    std::unique_ptr<platform::Registry> registry;
    std::unique_ptr<platform::Shell> shell;
    std::unique_ptr<platform::ShortcutWriter> shortcuts;
    std::unique_ptr<platform::WineStarter> wine; // null where Windows programs run by themselves
    std::unique_ptr<Prompts> prompts;
    std::function<bool()> trayAvailable; // whether hiding to the tray keeps the program reachable
    QString executablePath;              // the running program, for its own entry, "Path" and shortcuts
    std::function<qint64()> clock;       // seconds since 1970 for the automatic check; empty: the system's
    std::function<qint64(qint64 bound)> random; // 0..bound-1 for the automatic check; empty: the system's

    static TForm1Services system();
};

} // namespace quorvel
