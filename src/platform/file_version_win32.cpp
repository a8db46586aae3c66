/*
 * Asks the system's version API for the block size, the block and its root entry in turn; a
 * failure at any step gives the all-zero version.
 */
#include "file_version.h"

#include <windows.h>

#include <vector>

namespace quorvel::platform {

FileVersion readFileVersion(const std::filesystem::path& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<std::uint8_t> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data()))
        return {};
    // Will point into block, which must therefore live until the parts are copied out.
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || value == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO))
        return {};
    // Checked as the portable reader checks it, so that both systems agree on a damaged block.
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (info->dwSignature != 0xFEEF04BDu)
        return {};
    // The high half comes first: an MS word of 0x00020005 gives v1 = 2, v2 = 5.
    return {HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
            LOWORD(info->dwFileVersionLS)};
}

} // namespace quorvel::platform
