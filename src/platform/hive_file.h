#pragma once

#include "platform/hive_connection.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::platform::hive {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const std::filesystem::path& file);

struct OpenResult {
    std::shared_ptr<HiveConnection> hive;
    bool damaged = false;
    bool busy = false; // another process held the file (for example while creating it): worth another try
    std::optional<FileIdentity> identity; // the file found damaged
    std::string refusal; // why there is no hive: the file is someone else's, or could not be opened
};

// Opens the file and makes sure it is our hive. Damage is told apart from plain failure (a locked or
// unwritable file), which must not cost the user their settings. Only a file without tables takes the
// write lock (to create them): a reader must never wait behind another process's writer.
// Writes wait for another process's at most busyTimeoutMs.
OpenResult openHiveFile(const std::filesystem::path& file, int busyTimeoutMs);

// Processes that found the same file damaged move it one at a time, each only while the path still names
// that very file. Nothing when it no longer does (another process moved it aside; the file there now is a
// fresh, healthy one) or when it cannot be moved.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file,
                                               const FileIdentity& damaged);

} // namespace quorvel::platform::hive
