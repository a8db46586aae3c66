/*
 * Gives tests a scratch folder and helpers that read and write files as raw bytes; TempDir makes
 * its folder on construction and deletes it on destruction, so what lies below path() lasts no
 * longer than the object.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel::platform::test {

// A fresh directory under the system's temporary folder, removed with everything in it afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device seed;
        std::mt19937_64 random(seed());
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / ("quorvel-platform-test-" + std::to_string(random()));
            // create_directory returns false when the name is already taken, so a folder is
            // adopted only if this call made it. If every attempt fails that way, m_path stays
            // empty and the destructor removes nothing.
            if (std::filesystem::create_directory(candidate)) {
                m_path = candidate;
                return;
            }
        }
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes,
                       std::size_t length) {
    // A length below bytes.size() writes only the front part; a larger one would read past the
    // vector.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
    return bool(out);
}

} // namespace quorvel::platform::test
