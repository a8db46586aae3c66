#pragma once

#include <filesystem>
#include <optional>

namespace quorvel::platform {

// The registry hive file of POSIX systems: $QUORVEL_REGISTRY, else $XDG_CONFIG_HOME/quorvel/registry.sqlite,
// else ~/.config/quorvel/registry.sqlite. Nothing when no home folder is known.
std::optional<std::filesystem::path> hiveLocation();

} // namespace quorvel::platform
