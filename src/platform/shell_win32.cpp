/*
 * Hands both jobs to ShellExecuteW with the "open" verb, so the file's type decides what happens,
 * and reduces the result to true or false.
 */
#include "shell.h"
#include "windows_command_line.h"

#include <windows.h>

#include <shellapi.h>

namespace quorvel::platform {

namespace {

std::wstring wide(const std::u16string& text) {
    return {text.begin(), text.end()};
}

// ShellExecuteW reports success with a value above 32.
bool succeeded(HINSTANCE result) {
    // The handle is no real one, only a number in a pointer's clothing, so it is compared as an
    // integer.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

class Win32Shell final : public Shell {
public:
    bool open(const std::u16string& fileOrAddress) override {
        if (fileOrAddress.empty())
            return false;
        const std::wstring file = wide(fileOrAddress);
        return succeeded(ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    }

    bool start(const std::filesystem::path& executable,
               const std::vector<std::u16string>& arguments) override {
        if (executable.empty())
            return false;
        // ShellExecuteW takes the arguments as one string, so the list has to be joined so that
        // the program can split it again. An empty list becomes a null pointer below.
        const std::wstring parameters = wide(joinWindowsCommandLine(arguments));
        return succeeded(ShellExecuteW(nullptr, L"open", executable.c_str(),
                                       parameters.empty() ? nullptr : parameters.c_str(), nullptr,
                                       SW_SHOWNORMAL));
    }
};

} // namespace

std::unique_ptr<Shell> createSystemShell() {
    return std::make_unique<Win32Shell>();
}

} // namespace quorvel::platform
