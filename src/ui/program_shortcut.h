#pragma once

#include "platform/shortcuts.h"

#include <QString>

namespace quorvel {

// Places a shortcut to the program at executablePath, started with arguments, in folder; failures stay
// silent, as a shell command's do.
void CreateShortcut(platform::ShortcutWriter& shortcuts, const QString& executablePath,
                    platform::ShortcutFolder folder, const QString& arguments);

} // namespace quorvel
