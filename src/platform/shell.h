#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::platform {

// What the desktop does with files and addresses. The program owns one; tests hand in a recorder.
class Shell {
public:
    virtual ~Shell() = default;
    // Opens a document, an installer or an address with its default handler ("open").
    virtual bool open(const std::u16string& fileOrAddress) = 0;
    // Starts an executable. Arguments go to it as a list, never through a command interpreter.
    virtual bool start(const std::filesystem::path& executable,
                       const std::vector<std::u16string>& arguments) = 0;
};

std::unique_ptr<Shell> createSystemShell();

} // namespace quorvel::platform
