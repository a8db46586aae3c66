/*
 * Gets free space from one Win32 call and the new-file mode from constants.
 */
#include "platform/file_system.h"

#include <windows.h>

namespace quorvel::platform {

std::optional<std::uint64_t> freeSpace(const std::filesystem::path& folder) {
    ULARGE_INTEGER available{};
    // This counts what the calling user may use, so a quota can make it less than the disk's free
    // total.
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return std::uint64_t(available.QuadPart);
}

std::filesystem::perms newFileMode() {
    using std::filesystem::perms;
    return perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
           perms::others_read | perms::others_write;
}

} // namespace quorvel::platform
