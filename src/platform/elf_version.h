#pragma once

#include "byte_source.h"
#include "file_version.h"

#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::platform {

// The version note that the Quorvel family's ELF executables carry (see cmake/VersionNote.cmake): owner
// "Quorvel", this type, and the four parts as 16-bit words in the file's byte order.
inline constexpr char kVersionNoteOwner[] = "Quorvel";
inline constexpr std::uint32_t kVersionNoteType = 0x51560001u;

// The version note of an ELF32 or ELF64 image of either byte order held in memory, found through the section
// headers or, when those are gone, the PT_NOTE program headers. Nothing when there is none or when a
// structure on the way lies outside the bytes.
std::optional<FileVersion> readElfVersion(std::span<const std::uint8_t> image);
// The same from a file read piece by piece: only the headers and the note areas on the way are read.
std::optional<FileVersion> readElfVersion(const ByteSource& file);

} // namespace quorvel::platform
