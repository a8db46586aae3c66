#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvel::platform {

// Bytes this user may still write on the file system that holds folder, asked of that file system itself
// (never through the mount table, which a chroot or a container may not have). Nothing when it cannot be
// told: the folder is missing or unreadable.
std::optional<std::uint64_t> freeSpace(const std::filesystem::path& folder);

// The permissions the system gives a new file a program creates for everyone to read and write: 0666 less
// the umask on POSIX; read and write on Windows, whose files carry no execute bit.
std::filesystem::perms newFileMode();

} // namespace quorvel::platform
