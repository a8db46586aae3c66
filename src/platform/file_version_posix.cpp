#include "elf_version.h"
#include "file_version.h"
#include "pe_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::platform {

namespace {

// Far above any executable of the family; a larger file is not read into memory for a version.
constexpr off_t kMaxExecutableSize = off_t{256} * 1024 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& file) {
    // open() follows symbolic links; fstat() of the opened file then tells a directory or a device apart
    // without a race against a rename in between.
    // O_NONBLOCK keeps a FIFO from hanging the open; it is no regular file and is refused below.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    const int raw = fd.get();
    if (raw < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(raw, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxExecutableSize)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(raw, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // shrunk while reading: parse what is there
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

} // namespace

FileVersion readFileVersion(const std::filesystem::path& file) {
    const auto bytes = readWholeFile(file);
    if (!bytes)
        return {};
    if (auto version = readPeVersion(*bytes))
        return *version;
    if (auto version = readElfVersion(*bytes))
        return *version;
    return {};
}

} // namespace quorvel::platform
