#pragma once

#include "platform/registry.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// The Wine prefix of this user: configured (the "WinePrefix" setting) when not empty, else $WINEPREFIX when
// set, else ~/.wine when that folder exists. A relative $WINEPREFIX counts as unset: Wine refuses it too. A
// configured prefix is never replaced by another: when it is relative there is none.
std::optional<std::filesystem::path> locateWinePrefix(std::u16string_view configured);

// One Wine prefix, only ever read.
class WinePrefix {
public:
    explicit WinePrefix(std::filesystem::path root);
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    const std::filesystem::path& root() const { return m_root; }

    // The prefix's user.reg (the current user's registry) as a read-only registry. Wine writes that file only
    // now and then, so it is read again whenever it has changed since the last call. Null when it is missing,
    // cannot be read or is not a Wine registry file.
    Registry* userRegistry();

    // The file a Windows path ("C:\Program Files\Tool\tool.exe") names in this prefix: the drive through the
    // prefix's dosdevices links, each part by its exact name, else as Wine finds it, the first name in the
    // folder (in byte order) that equals it without regard to letter case. Nothing for a path without a drive
    // letter or a drive the prefix does not have; the file itself need not exist.
    std::optional<std::filesystem::path> unixPath(std::u16string_view windowsPath) const;

    // %NAME% replaced as a program in this prefix would see it: the folders Wine gives every program
    // (SystemRoot, ProgramFiles, ...), the user's folders (USERPROFILE, APPDATA, LOCALAPPDATA) as user.reg
    // records them, and the user's own variables from user.reg's Environment key. Unknown names stay as they
    // are.
    std::u16string expandEnvironmentStrings(std::u16string_view text);

private:
    struct FileStamp {
        std::filesystem::file_time_type time;
        std::uintmax_t size = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };

    std::filesystem::path m_root;
    std::optional<FileStamp> m_stamp;
    std::unique_ptr<Registry> m_userRegistry;
};

} // namespace quorvel::platform
