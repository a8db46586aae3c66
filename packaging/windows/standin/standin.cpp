// A stand-in for the Windows program in the setup's checks (scripts/check-windows-setup.sh), so that the
// setup can be tried before the program itself is built: it claims the program's instance with the program's
// own code while it runs and ends when asked the way the setup asks (packaging/windows/quorvel-updater.nsi),
// and with
// --write-autostart-link FILE [TARGET] it writes the log-on shortcut exactly as the program's own command
// does, for itself or for TARGET.
#include "platform/program_instance.h"
#include "platform/shortcuts_win32.h"

#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path ownExecutable() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

int writeAutostartLink(const wchar_t* file, const std::filesystem::path& exe) {
    CoInitialize(nullptr);
    // As the main window's CreateShortcut fills it in for "Create autostart icon".
    quorvel::platform::ShellLink link;
    link.target = exe;
    link.arguments = u"/minimize";
    link.workingDirectory = exe.parent_path().wstring() + L'\\';
    link.description = u"Quorvel Updater for Quorvel";
    return quorvel::platform::writeShellLinkFile(file, link) ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if ((argc == 3 || argc == 4) && std::wcscmp(argv[1], L"--write-autostart-link") == 0)
        return writeAutostartLink(argv[2], argc == 4 ? std::filesystem::path(argv[3]) : ownExecutable());
    quorvel::platform::InstanceClaim claim = quorvel::platform::claimProgramInstance();
    if (!claim.held)
        return 0;
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    claim.held->listen({{}, [ended] { SetEvent(ended); }});
    WaitForSingleObject(ended, INFINITE);
    claim.held.reset();
    CloseHandle(ended);
    return 0;
}
