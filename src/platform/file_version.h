#pragma once

#include <cstdint>
#include <filesystem>

namespace quorvel::platform {

struct FileVersion {
    std::uint16_t v1 = 0;
    std::uint16_t v2 = 0;
    std::uint16_t v3 = 0;
    std::uint16_t v4 = 0;
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The numeric file version recorded in an executable (PE version resource, or the ELF note of the
// Quorvel family). All zero for a missing file, a directory, or a file without a readable version.
FileVersion readFileVersion(const std::filesystem::path& file);

} // namespace quorvel::platform
