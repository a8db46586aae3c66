/*
 * Writes .lnk files with writeShellLinkFile or a shortcut writer, then reads them back through the
 * shell's own COM objects, so writer and reader share no code in these tests. A test fills a
 * ShellLink, writes it to a path and compares what loadLink returns with what went in. The fixture
 * supplies the temporary directory and brackets each test with COM start and shutdown, which
 * loadLink depends on. The last test needs no COM: it sends a joined command line through
 * CommandLineToArgvW and expects the same arguments back.
 */
#include "platform/shortcuts_win32.h"
#include "platform/windows_command_line.h"
#include "platform_test_support.h"

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Deleter for unique_ptr, which calls it only with a non-null pointer, so Release needs no check.
// It gives back the one reference that CoCreateInstance or QueryInterface handed out.
struct ComReleaser {
    void operator()(IUnknown* object) const { object->Release(); }
};

struct LinkFields {
    std::wstring path;
    std::wstring arguments;
    std::wstring workingDirectory;
    std::wstring description;
    // The numeric defaults differ from the usual answers: a hot key of 0 or an icon index of 0 in
    // a test was therefore stored by the getter and is not a leftover.
    int showCommand = -1;
    WORD hotKey = 0xFFFF;
    std::wstring iconLocation;
    int iconIndex = -1;
};

// What the shell itself reads back from a link file.
LinkFields loadLink(const fs::path& file) {
    IShellLinkW* rawLink = nullptr;
    // EXPECT is used here because the ASSERT macros return without a value and cannot be used in a
    // function that returns LinkFields. The null check below ends the function instead.
    EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                              reinterpret_cast<void**>(&rawLink)));
    if (!rawLink)
        return {};
    const std::unique_ptr<IShellLinkW, ComReleaser> link(rawLink);
    IPersistFile* rawFile = nullptr;
    EXPECT_HRESULT_SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile)));
    if (!rawFile)
        return {};
    // Declared after link, so it is released first. Both interfaces are gone when the function
    // returns, before TearDown shuts COM down.
    const std::unique_ptr<IPersistFile, ComReleaser> persist(rawFile);
    EXPECT_HRESULT_SUCCEEDED(persist->Load(file.c_str(), STGM_READ));

    LinkFields fields;
    // One buffer serves all the string getters. INFOTIPSIZE is larger than MAX_PATH, so the
    // smaller limit passed for paths also fits.
    wchar_t text[INFOTIPSIZE] = {};
    // SLGP_RAWPATH asks for the path as it is stored, with environment variables left unexpanded.
    link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
    fields.path = text;
    // Cleared before each further getter, so one that stores nothing yields an empty field and not
    // the text of the field before it.
    text[0] = 0;
    link->GetArguments(text, INFOTIPSIZE);
    fields.arguments = text;
    text[0] = 0;
    link->GetWorkingDirectory(text, MAX_PATH);
    fields.workingDirectory = text;
    text[0] = 0;
    link->GetDescription(text, INFOTIPSIZE);
    fields.description = text;
    link->GetShowCmd(&fields.showCommand);
    link->GetHotkey(&fields.hotKey);
    text[0] = 0;
    link->GetIconLocation(text, MAX_PATH, &fields.iconIndex);
    fields.iconLocation = text;
    return fields;
}

class ShellLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test builds paths on an
        // empty directory name.
        ASSERT_FALSE(m_dir.path().empty());
        CoInitialize(nullptr);
    }
    void TearDown() override { CoUninitialize(); }

    test::TempDir m_dir;
};

TEST_F(ShellLinkTest, WritesTheFieldsTheShellReadsBack) {
    const fs::path folder = m_dir.path() / "Quorvel Updater";
    fs::create_directory(folder);
    const fs::path target = folder / "quorvel-updater.exe";
    ASSERT_TRUE(test::writeBytes(target, {'M', 'Z'}, 2));
    const fs::path linkFile = m_dir.path() / "Quorvel Updater.lnk";

    ShellLink link;
    link.target = target;
    link.arguments = u"/minimize";
    // The trailing backslash is part of the expected value: it must come back from the link
    // neither stripped nor doubled.
    link.workingDirectory = folder.wstring() + L"\\";
    link.description = u"Quorvel Updater for Quorvel";
    ASSERT_TRUE(writeShellLinkFile(linkFile, link));

    LinkFields fields = loadLink(linkFile);
    EXPECT_EQ(fields.path, target.wstring());
    EXPECT_EQ(fields.arguments, L"/minimize");
    EXPECT_EQ(fields.workingDirectory, folder.wstring() + L"\\");
    EXPECT_EQ(fields.description, L"Quorvel Updater for Quorvel");
    EXPECT_EQ(fields.hotKey, 0);
    EXPECT_EQ(fields.iconLocation, L"");
    EXPECT_EQ(fields.iconIndex, 0);

    // Written again without arguments, as the desktop command does: one file, the new fields.
    link.arguments.clear();
    ASSERT_TRUE(writeShellLinkFile(linkFile, link));
    fields = loadLink(linkFile);
    EXPECT_EQ(fields.arguments, L"");
    EXPECT_EQ(fields.path, target.wstring());
    // The iterator does not descend, so the two entries are the folder and the .lnk file; the .exe
    // inside the folder is not counted. A second link or a leftover temporary file would make it
    // three.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 2);
}

TEST_F(ShellLinkTest, TargetAndFolderGetBackslashes) {
    const fs::path target = m_dir.path() / "quorvel-updater.exe";
    ASSERT_TRUE(test::writeBytes(target, {'M', 'Z'}, 2));
    // Takes its text by value and changes the copy, so target and m_dir keep their backslashes for
    // the comparisons below. A path such as C:\a\b.exe goes in as C:/a/b.exe and has to be read
    // back as C:\a\b.exe.
    const auto slashed = [](std::wstring text) {
        std::replace(text.begin(), text.end(), L'\\', L'/');
        return text;
    };
    ShellLink link;
    link.target = slashed(target.wstring());
    link.workingDirectory = slashed(m_dir.path().wstring() + L"\\");
    const fs::path linkFile = m_dir.path() / "Quorvel Updater.lnk";
    ASSERT_TRUE(writeShellLinkFile(linkFile, link));
    const LinkFields fields = loadLink(linkFile);
    EXPECT_EQ(fields.path, target.wstring());
    EXPECT_EQ(fields.workingDirectory, m_dir.path().wstring() + L"\\");
}

TEST_F(ShellLinkTest, UnwritableFolderFails) {
    ShellLink link;
    link.target = m_dir.path() / "quorvel-updater.exe";
    // The folder "missing" is never created. The target does not exist either, but that alone is
    // no reason to fail: the Wine test below writes a link to an absent target and expects
    // success.
    EXPECT_FALSE(writeShellLinkFile(m_dir.path() / "missing" / "Quorvel Updater.lnk", link));
}

TEST_F(ShellLinkTest, SpecialFoldersResolve) {
    const auto writer = createSystemShortcutWriter();
    for (const ShortcutFolder folder : {ShortcutFolder::Desktop, ShortcutFolder::Startup}) {
        const fs::path location = writer->location(folder);
        EXPECT_EQ(location.filename(), L"Quorvel Updater.lnk");
        // Only the folder has to exist. The link itself may be absent, since location() is asked
        // here without anything being written.
        EXPECT_TRUE(fs::is_directory(location.parent_path())) << location;
    }
}

// Writes onto the desktop of the user running the test, so only where that desktop is a throwaway one: under
// Wine, where the CI script gives the run a temporary prefix and home.
TEST_F(ShellLinkTest, WritesOntoTheDesktopUnderWine) {
    // Wine's ntdll exports wine_get_version and the one in Windows does not, so a null result
    // means real Windows.
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "not under Wine; the real desktop is left alone";
    const auto writer = createSystemShortcutWriter();
    const fs::path location = writer->location(ShortcutFolder::Desktop);
    ShellLink link;
    link.target = m_dir.path() / "quorvel-updater.exe";
    link.description = u"Quorvel Updater for Quorvel";
    ASSERT_TRUE(writer->write(ShortcutFolder::Desktop, link));
    // EXPECT lets the test go on after a mismatch, so the link is still removed from the desktop.
    EXPECT_EQ(loadLink(location).description, L"Quorvel Updater for Quorvel");
    fs::remove(location);
}

TEST(WindowsCommandLineOnWindows, CommandLineToArgvWSplitsItBack) {
    const std::vector<std::u16string> arguments = {
        u"", u"a b", u"\"", u"\\", u"\\\"", u"tail\\\\", u"in \"quotes\" \\", u"tab\there", u"/minimize",
    };
    // The program name comes first because CommandLineToArgvW parses the first word by different
    // rules, without backslash escapes. It also accounts for the + 1 in the count and in the index
    // below: nine arguments give a count of ten.
    const std::u16string line = u"program.exe " + joinWindowsCommandLine(arguments);
    const std::wstring wideLine(line.begin(), line.end());
    int count = 0;
    // CommandLineToArgvW returns the pointer array and its strings in one block, so a single
    // LocalFree releases everything.
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(CommandLineToArgvW(wideLine.c_str(), &count),
                                                             &LocalFree);
    ASSERT_TRUE(argv);
    ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring got = argv.get()[i + 1];
        EXPECT_EQ(std::u16string(got.begin(), got.end()), arguments[i]) << i;
    }
}

} // namespace
} // namespace quorvel::platform
