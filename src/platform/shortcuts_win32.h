#pragma once

#include "shortcuts.h"

#include <filesystem>

namespace quorvel::platform {

// Saves a Windows shell link with the link's fields (show command, hot key and icon left at zero) to a file,
// replacing one that is there. COM must be initialised on the calling thread.
bool writeShellLinkFile(const std::filesystem::path& file, const ShellLink& link);

} // namespace quorvel::platform
