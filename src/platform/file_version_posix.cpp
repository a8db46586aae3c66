#include "file_version.h"

namespace quorvel::platform {

FileVersion readFileVersion(const std::filesystem::path&)
{
    return {};
}

} // namespace quorvel::platform
