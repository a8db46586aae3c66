#include "platform/file_system.h"

#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace quorvel::platform {

std::optional<std::uint64_t> freeSpace(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return std::nullopt;
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

std::filesystem::perms newFileMode() {
    mode_t mask = 0;
    // Linux tells the umask without changing it; elsewhere it is read by setting it, which another thread
    // creating a file at that very moment could feel: so briefly, with the strictest mask of all.
    bool known = false;
    std::ifstream status("/proc/self/status");
    for (std::string line; !known && std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                mask = mode_t(std::stoul(line.substr(6), nullptr, 8));
                known = true;
            } catch (const std::exception&) {
                break;
            }
        }
    }
    if (!known) {
        mask = ::umask(0777);
        ::umask(mask);
    }
    return std::filesystem::perms(0666 & ~mask);
}

} // namespace quorvel::platform
