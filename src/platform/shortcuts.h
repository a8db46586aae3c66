#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quorvel::platform {

// CSIDL numbers of the two folders, as the Windows shell knows them.
enum class ShortcutFolder { Desktop = 0, Startup = 7 };

struct ShellLink {
    std::filesystem::path target;
    std::u16string arguments;
    std::filesystem::path workingDirectory;
    std::u16string description;
};

// Writes "Quorvel Updater.lnk" (Windows) or a desktop entry (elsewhere) into a folder of the current user,
// replacing one that is there.
class ShortcutWriter {
public:
    virtual ~ShortcutWriter() = default;
    virtual bool write(ShortcutFolder folder, const ShellLink& link) = 0;
    // Where write() puts the file for that folder; empty when the folder cannot be resolved.
    virtual std::filesystem::path location(ShortcutFolder folder) const = 0;
};

std::unique_ptr<ShortcutWriter> createSystemShortcutWriter();

} // namespace quorvel::platform
