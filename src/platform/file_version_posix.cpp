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

// An open regular file, read where asked and nowhere else.
class FileByteSource final : public ByteSource {
public:
    FileByteSource(int fd, std::uint64_t size)
        : m_fd(fd)
        , m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::size_t length) const override {
        if (!contains(offset, length))
            return std::nullopt;
        std::vector<std::uint8_t> bytes(length);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n =
                ::pread(m_fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt; // shrunk meanwhile, or unreadable
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    }

private:
    int m_fd;
    std::uint64_t m_size;
};

} // namespace

FileVersion readFileVersion(const std::filesystem::path& file) {
    // open() follows symbolic links; fstat() of the opened file then tells a directory or a device apart
    // without a race against a rename in between.
    // O_NONBLOCK keeps a FIFO from hanging the open; it is no regular file and is refused below.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return {};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const FileByteSource source(fd.get(), static_cast<std::uint64_t>(info.st_size));
    if (auto version = readPeVersion(source))
        return *version;
    if (auto version = readElfVersion(source))
        return *version;
    return {};
}

} // namespace quorvel::platform
