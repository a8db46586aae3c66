/*
 * Creates the updater's shortcut through the shell's COM objects. Win32ShortcutWriter initialises
 * COM, turns the folder number into a directory and adds the fixed file name; writeShellLinkFile()
 * then fills a link object in memory and saves it there. An unresolved folder travels up as an
 * empty path and makes write() return false.
 */
#include "shortcuts_win32.h"

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <memory>

namespace quorvel::platform {

namespace {

constexpr wchar_t kLinkFileName[] = L"Quorvel Updater.lnk";

// Gives back the one reference its pointer holds, so each interface pointer obtained needs its own
// ComPtr.
struct ComReleaser {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T> using ComPtr = std::unique_ptr<T, ComReleaser>;

struct ItemIdListFreer {
    void operator()(ITEMIDLIST* list) const { CoTaskMemFree(list); }
};

std::wstring wide(const std::u16string& text) {
    return {text.begin(), text.end()};
}

std::filesystem::path specialFolder(ShortcutFolder folder) {
    ITEMIDLIST* raw = nullptr;
    // The enum's values go to the shell unchanged, so they must remain valid CSIDL numbers.
    if (FAILED(SHGetSpecialFolderLocation(nullptr, static_cast<int>(folder), &raw)) || raw == nullptr)
        return {};
    // The list was allocated by the shell and belongs to the caller; from here on each return
    // frees it.
    const std::unique_ptr<ITEMIDLIST, ItemIdListFreer> list(raw);
    // SHGetPathFromIDListW is not told the buffer's size and expects at least MAX_PATH characters.
    wchar_t path[MAX_PATH] = {};
    if (!SHGetPathFromIDListW(list.get(), path) || path[0] == L'\0')
        return {};
    return path;
}

class Win32ShortcutWriter final : public ShortcutWriter {
public:
    bool write(ShortcutFolder folder, const ShellLink& link) override {
        // Single-threaded apartment, as the shell wants; never undone, and again harmless on later calls.
        CoInitialize(nullptr);
        const std::filesystem::path file = location(folder);
        return !file.empty() && writeShellLinkFile(file, link);
    }

    std::filesystem::path location(ShortcutFolder folder) const override {
        // location() can be called without write(), so it does not rely on the call made there.
        CoInitialize(nullptr);
        const std::filesystem::path directory = specialFolder(folder);
        // Joining an empty directory with the name would give a relative path, and the link would
        // land in the current directory.
        return directory.empty() ? directory : directory / kLinkFileName;
    }
};

} // namespace

bool writeShellLinkFile(const std::filesystem::path& file, const ShellLink& link) {
    IShellLinkW* rawLink = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&rawLink))))
        return false;
    const ComPtr<IShellLinkW> shellLink(rawLink);
    // The setters change only the object in memory, so they must come before Save(). Their results
    // are not looked at; creating the object, getting its file interface and saving decide the
    // outcome.
    shellLink->SetArguments(wide(link.arguments).c_str());
    shellLink->SetShowCmd(0);
    // The shell resolves the target but keeps the working folder as given; backslashes for both.
    shellLink->SetWorkingDirectory(std::filesystem::path(link.workingDirectory).make_preferred().c_str());
    shellLink->SetPath(std::filesystem::path(link.target).make_preferred().c_str());
    shellLink->SetDescription(wide(link.description).c_str());
    shellLink->SetHotkey(0);
    shellLink->SetIconLocation(L"", 0);

    IPersistFile* rawFile = nullptr;
    if (FAILED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile))))
        return false;
    // QueryInterface() added a reference of its own, which is released separately from that of
    // shellLink.
    const ComPtr<IPersistFile> persistFile(rawFile);
    return SUCCEEDED(persistFile->Save(file.c_str(), TRUE));
}

std::unique_ptr<ShortcutWriter> createSystemShortcutWriter() {
    return std::make_unique<Win32ShortcutWriter>();
}

} // namespace quorvel::platform
