#pragma once

#include "byte_source.h"
#include "file_version.h"

#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::platform {

// The numeric file version (VS_FIXEDFILEINFO of the RT_VERSION resource) of a PE32 or PE32+ image held in
// memory. Nothing when the bytes are not such an image, have no version resource, or any structure on the way
// lies outside the bytes.
std::optional<FileVersion> readPeVersion(std::span<const std::uint8_t> image);
// The same from a file read piece by piece: only the headers, the resource directories on the way and the
// version block are read.
std::optional<FileVersion> readPeVersion(const ByteSource& file);

} // namespace quorvel::platform
