// The prefix as files: a hand-made one, laid out as wineboot lays it out, so that each case shows its fault
// without Wine. The tests against a real Wine are in wine_tools_test.cpp.
#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "model/wine_installations.h"
#include "platform/registry.h"
#include "platform/wine_prefix.h"
#include "ui/appbutton.h"
#include "ui_test_support.h"
#include "wine_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace quorvel;
using namespace quorvel::test;

namespace {

namespace fs = std::filesystem;

// The text of user.reg. In a raw string the doubled backslashes are the file's own escapes, each
// pair standing for one backslash. A value marked str(2) is expandable text, so its references
// still have to be resolved, while "Shell Folders" holds the finished paths. The text ends with a
// line break, so a test can append a blank line and another section to it.
const QByteArray kUserReg = R"(WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Environment] 1797402855
#time=1dd8d2778537012
"TEMP"=str(2):"%USERPROFILE%\\Temp"
"TOOLS"="D:\\Tools"

[Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders] 1797402855
"AppData"="C:\\users\\ann\\AppData\\Roaming"
"Desktop"="C:\\users\\ann\\Desktop"
"Local AppData"="C:\\users\\ann\\AppData\\Local"

[Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders] 1797402855
"AppData"=str(2):"%USERPROFILE%\\AppData\\Roaming"
"Desktop"=str(2):"%USERPROFILE%\\Desktop"
"Local AppData"=str(2):"%USERPROFILE%\\AppData\\Local"
)";

// Lays out a small prefix in a temporary folder: c: leads to drive_c inside it, d: to a second
// temporary folder, and user.reg holds kUserReg. Tests add programs, rewrite user.reg or change
// the settings, then ask WinePrefix directly or open a whole window on it. Settings and the user's
// home come from the separate test home, so they do not mix with the prefix.
class HandMadePrefix : public ::testing::Test {
protected:
    ScopedTestHome home;
    // Must stay above root, whose initialiser asks it for a path.
    QTemporaryDir dir;
    QTemporaryDir otherDrive;
    QString root = dir.filePath(QStringLiteral("prefix"));

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/dosdevices")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/drive_c/Program Files/Quorvel")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/drive_c/Program Files (x86)")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/drive_c/users/ann/AppData/Local/Quorvel")));
        // The target is relative to the folder holding the link, so "../drive_c" means drive_c
        // next to dosdevices. The d: link below is absolute, as its folder lies outside the
        // prefix.
        ASSERT_TRUE(QFile::link(QStringLiteral("../drive_c"), root + QStringLiteral("/dosdevices/c:")));
        ASSERT_TRUE(QFile::link(otherDrive.path(), root + QStringLiteral("/dosdevices/d:")));
        writeFile(root + QStringLiteral("/user.reg"), kUserReg);
    }

    // The folder must exist already, since opening a file does not create it. The ASSERT macros
    // leave only this function on failure: the test is marked failed, but its body goes on. The
    // file is closed on return, so the next reader sees all bytes.
    static void writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Turns "no mapping" into a visible word, so that a table can expect it like any other result
    // and a failure message shows it.
    QString mapped(platform::WinePrefix& prefix, const std::u16string& windowsPath) {
        const auto path = prefix.unixPath(windowsPath);
        return path ? QString::fromStdString(path->native()) : QStringLiteral("<none>");
    }
};

TEST_F(HandMadePrefix, MapsWindowsPathsThroughDosdevicesWithWinesLetterCase) {
    QDir(root + QStringLiteral("/drive_c/Program Files/Quorvel")).mkpath(QStringLiteral("Hub"));
    writeFile(root + QStringLiteral("/drive_c/Program Files/Quorvel/Hub/Hub.exe"), "MZ");
    // Two names equal but for case: Wine takes the exact one, else the first.
    writeFile(root + QStringLiteral("/drive_c/Program Files/Quorvel/Hub/B.exe"), "MZ");
    // Needs a file system that tells case apart. The request "b.exe" then finds this file exactly,
    // while "b.EXE" matches neither spelling and must give B.exe.
    writeFile(root + QStringLiteral("/drive_c/Program Files/Quorvel/Hub/b.exe"), "MZ");
    writeFile(otherDrive.filePath(QStringLiteral("Scout.exe")), "MZ");
    writeFile(root + QStringLiteral("/drive_c/Program Files/Quorvel/\u00c9t\u00e9.exe"), "MZ");
    platform::WinePrefix prefix(fs::path(root.toStdString()));
    // Results go through the dosdevices link and are not resolved to drive_c.
    const QString c = root + QStringLiteral("/dosdevices/c:");

    // Forward slashes, doubled slashes, "." and the "\\?\" prefix are all tidied away, and ".."
    // cannot climb above the drive: "C:\..\..\Program Files" stays on c:. Names that exist come
    // back in the spelling on disk. No path comes back for a drive without a link (E:), a path
    // without a drive, one relative to a drive's current folder ("C:Hub.exe"), a network share or
    // an empty text.
    struct Case {
        std::u16string windows;
        QString unix;
    } cases[] = {
        {u"C:\\Program Files\\Quorvel\\Hub\\Hub.exe",
         c + QStringLiteral("/Program Files/Quorvel/Hub/Hub.exe")},
        {u"c:\\PROGRAM FILES\\quorvel\\hub\\HUB.EXE",
         c + QStringLiteral("/Program Files/Quorvel/Hub/Hub.exe")},
        {u"C:\\Program Files\\Quorvel\\Hub\\b.exe", c + QStringLiteral("/Program Files/Quorvel/Hub/b.exe")},
        {u"C:\\Program Files\\Quorvel\\Hub\\b.EXE", c + QStringLiteral("/Program Files/Quorvel/Hub/B.exe")},
        {u"C:/Program Files/Quorvel/./Hub/../Hub//Hub.exe",
         c + QStringLiteral("/Program Files/Quorvel/Hub/Hub.exe")},
        {u"\\\\?\\C:\\Program Files\\Quorvel\\Hub\\Hub.exe",
         c + QStringLiteral("/Program Files/Quorvel/Hub/Hub.exe")},
        {u"C:\\..\\..\\Program Files", c + QStringLiteral("/Program Files")},
        {u"C:\\program files\\QUORVEL\\\u00e9T\u00c9.EXE",
         c + QStringLiteral("/Program Files/Quorvel/\u00c9t\u00e9.exe")},
        {u"d:\\scout.exe", root + QStringLiteral("/dosdevices/d:/Scout.exe")},
        // What is not there keeps the names asked for; the caller finds no file.
        {u"C:\\Program Files\\Missing\\Hub.exe", c + QStringLiteral("/Program Files/Missing/Hub.exe")},
        {u"E:\\tool.exe", QStringLiteral("<none>")},
        {u"Program Files\\Quorvel\\Hub\\Hub.exe", QStringLiteral("<none>")},
        {u"C:Hub.exe", QStringLiteral("<none>")},
        {u"\\\\server\\share\\Hub.exe", QStringLiteral("<none>")},
        {u"", QStringLiteral("<none>")},
    };
    for (const Case& test : cases)
        EXPECT_EQ(mapped(prefix, test.windows), test.unix)
            << QString::fromStdU16String(test.windows).toStdString();
}

TEST_F(HandMadePrefix, ExpandsWithTheVariablesAProgramInThePrefixGets) {
    platform::WinePrefix prefix(fs::path(root.toStdString()));
    const struct {
        std::u16string text;
        std::u16string expanded;
    } cases[] = {
        {u"%LOCALAPPDATA%\\Quorvel\\hub.exe", u"C:\\users\\ann\\AppData\\Local\\Quorvel\\hub.exe"},
        {u"%userprofile%\\hub.exe", u"C:\\users\\ann\\hub.exe"},
        {u"%ProgramFiles%\\Q\\%ProgramFiles(x86)%", u"C:\\Program Files\\Q\\C:\\Program Files (x86)"},
        {u"%SystemRoot%|%windir%|%SystemDrive%|%APPDATA%",
         u"C:\\windows|C:\\windows|C:|C:\\users\\ann\\AppData\\Roaming"},
        {u"%TOOLS%\\%TEMP%", u"D:\\Tools\\C:\\users\\ann\\Temp"},
        {u"%UNKNOWN%\\%USERNAME%%", u"%UNKNOWN%\\ann%"},
        {u"100% sure", u"100% sure"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(prefix.expandEnvironmentStrings(test.text), test.expanded)
            << QString::fromStdU16String(test.text).toStdString();
}

TEST_F(HandMadePrefix, ReadsUserRegAgainWhenItChangesAndNotWhenItIsDamaged) {
    platform::WinePrefix prefix(fs::path(root.toStdString()));
    // Asks the prefix for its registry on each call and keeps no pointer between calls, since the
    // file changes underneath. The two fallback words tell an unreadable file (no registry) from a
    // readable one without the key or value.
    const auto pathOf = [&prefix]() -> std::u16string {
        platform::Registry* registry = prefix.userRegistry();
        if (!registry)
            return u"<no registry>";
        const auto key = registry->openKey(u"Software\\Quorvel\\QuorvelHub", platform::RegAccess::Read);
        const auto value = key ? key->readValue(u"Path") : std::nullopt;
        return value ? value->text : u"<no value>";
    };
    EXPECT_EQ(pathOf(), u"<no value>");
    // The same WinePrefix object is used throughout, so the new value can only appear if it
    // notices that the file changed.
    writeFile(root + QStringLiteral("/user.reg"),
              kUserReg + "\n[Software\\\\Quorvel\\\\QuorvelHub] 1797402955\n\"Path\"=\"C:\\\\hub.exe\"\n");
    EXPECT_EQ(pathOf(), u"C:\\hub.exe");
    // The length is needed because the bytes begin with zeros. The value read a moment ago must
    // not linger: a damaged file gives no registry at all, just as the removed one does below.
    writeFile(root + QStringLiteral("/user.reg"), QByteArray("\0\0\0garbage", 10));
    EXPECT_EQ(pathOf(), u"<no registry>");
    QFile::remove(root + QStringLiteral("/user.reg"));
    EXPECT_EQ(pathOf(), u"<no registry>");
}

TEST_F(HandMadePrefix, IsFoundFromTheSettingTheEnvironmentOrTheHome) {
    // Gives the setting first claim, then WINEPREFIX, then .wine in the home; the steps below add
    // these sources from the weakest to the strongest, so each one has to override those before
    // it.
    const auto located = [](const std::u16string& configured) {
        const auto path = platform::locateWinePrefix(configured);
        return path ? QString::fromStdString(path->native()) : QStringLiteral("<none>");
    };
    const QString homeWine = home.path(QStringLiteral("home/.wine"));
    EXPECT_EQ(located(u""), QStringLiteral("<none>"));
    ASSERT_TRUE(QDir().mkpath(homeWine));
    EXPECT_EQ(located(u""), homeWine);
    // A relative WINEPREFIX is passed over, and the search goes on to the home.
    qputenv("WINEPREFIX", "relative/prefix");
    EXPECT_EQ(located(u""), homeWine);
    // An absolute one is taken as it stands, although this test makes no such folder.
    qputenv("WINEPREFIX", "/elsewhere/prefix");
    EXPECT_EQ(located(u""), QStringLiteral("/elsewhere/prefix"));
    EXPECT_EQ(located(root.toStdU16String()), root);
    // Both WINEPREFIX and .wine could answer here, yet a setting that is not absolute ends the
    // search.
    EXPECT_EQ(located(u"not/absolute"), QStringLiteral("<none>")) << "a setting is never replaced";
}

// A user.reg Wine cannot read, or none, is no prefix: nothing is found and nothing is said.
TEST_F(HandMadePrefix, DamagedOrMissingUserRegFindsNothingAndSaysNothing) {
    if (versionFixture().isEmpty())
        GTEST_SKIP()
            << "the PE fixture was not built: binutils-mingw-w64 is needed (scripts/install-deps.sh)";
    // The program stays in place for every case, so the state of the button depends on user.reg
    // alone.
    ASSERT_TRUE(copyFile(versionFixture(), root + QStringLiteral("/drive_c/Quorvel/hub.exe")));
    {
        // The Registry is a temporary that is gone after this statement, while the key is still
        // written to: a key has to stay usable without the object that opened it.
        auto settings = platform::openCurrentUserRegistry()->openKey(
            u"Software\\Quorvel\\QuorvelUpdater\\Settings", platform::RegAccess::Write, true);
        ASSERT_TRUE(settings && settings->writeString(u"WinePrefix", root.toStdU16String()));
    }
    const QByteArray intact = kUserReg + "\n[Software\\\\Quorvel\\\\QuorvelHub] 1797402955\n"
                                         "\"Path\"=\"C:\\\\Quorvel\\\\hub.exe\"\n";
    // The cut file is still valid and merely lacks the tool's key. In the fourth case mid(24)
    // drops the first line, 23 characters and the line break, so that a different architecture
    // line comes first. "\x7f" stands apart from "ELF" because the E would otherwise be read as
    // another hex digit.
    const struct {
        const char* what;
        std::optional<QByteArray> userReg;
        Tappstate state;
    } cases[] = {
        {"intact", intact, as_uptodate},
        {"cut before the key", intact.left(intact.indexOf("[Software\\\\Quorvel")), as_notinstalled},
        {"not a Wine registry file",
         QByteArray("\x7f"
                    "ELF\2\1\1\0\0\0",
                    10),
         as_notinstalled},
        {"another kind of prefix", QByteArray("WINE REGISTRY Version 2\n#arch=sparc\n") + intact.mid(24),
         as_notinstalled},
        {"missing", std::nullopt, as_notinstalled},
    };
    for (const auto& test : cases) {
        // Removed first, so that the case without content really runs with no file.
        QFile::remove(root + QStringLiteral("/user.reg"));
        if (test.userReg)
            writeFile(root + QStringLiteral("/user.reg"), *test.userReg);
        // A new fixture and window for each case, so the prefix is read afresh and prompts of an
        // earlier case are not counted.
        WindowFixture fixture;
        fixture.withWine = true;
        auto window = fixture.create();
        // The prefix is read after the window is up.
        ASSERT_TRUE(waitUntil(
            [&] { return !window->wineInstallations() || !window->wineInstallations()->loading(); }));
        EXPECT_EQ(window->applist().IndexOf(QStringLiteral("Quorvel Hub"))->appstate(), test.state)
            << test.what;
        // The next check is for something that must not happen, so it comes after settle() and not
        // straight after the state is known.
        settle();
        EXPECT_TRUE(fixture.prompts->messages.isEmpty()) << test.what;
    }
}

} // namespace

namespace {

// The "WinePrefix" setting by its value type: a REG_EXPAND_SZ is expanded as "Path" is; a setting that names
// no folder is said in the tool tip and never replaced by $WINEPREFIX; one of a type that holds no text
// counts as unset.
TEST_F(HandMadePrefix, TheSettingByValueType) {
    if (versionFixture().isEmpty())
        GTEST_SKIP()
            << "the PE fixture was not built: binutils-mingw-w64 is needed (scripts/install-deps.sh)";
    ASSERT_TRUE(copyFile(versionFixture(), root + QStringLiteral("/drive_c/Quorvel/hub.exe")));
    // This key and the program it names are the same for all cases; whether the tool is found
    // depends only on which prefix the setting leads to.
    writeFile(root + QStringLiteral("/user.reg"), kUserReg +
                                                      "\n[Software\\\\Quorvel\\\\QuorvelHub] 1797402955\n"
                                                      "\"Path\"=\"C:\\\\Quorvel\\\\hub.exe\"\n");
    writeFile(dir.filePath(QStringLiteral("a-file")), "not a prefix");
    // With this, "%QUORVEL_TEST_PREFIXES%/prefix" expands to the fixture's root, and "/gone" to a
    // folder that does not exist.
    qputenv("QUORVEL_TEST_PREFIXES", dir.path().toUtf8());
    qputenv("WINEPREFIX", root.toUtf8()); // would find the tool, where a setting does not forbid it
    // writeRaw takes bytes, so text is converted to the registry's own form; this lets one table
    // hold text and non-text types.
    const auto text = [](const QString& value) {
        return platform::registryStringBytes(value.toStdU16String());
    };
    const QString notAFolder = QStringLiteral("of the \"WinePrefix\" setting is not a folder.");
    // The tool tip quotes the path as it was used: expanded for the expandable type, percent signs
    // kept for REG_SZ. The rows marked "unset" are found only because WINEPREFIX then names the
    // good prefix. The binary row holds bytes that spell an absolute path, "/x", and they must not
    // be taken for one.
    const struct {
        const char* what;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
        bool found;
        QString toolTip; // a line the tool tip has
    } cases[] = {
        {"REG_SZ naming the prefix", platform::REG_TYPE_SZ, text(root), true,
         "Windows program in the Wine prefix " + root},
        {"REG_EXPAND_SZ", platform::REG_TYPE_EXPAND_SZ, text("%QUORVEL_TEST_PREFIXES%/prefix"), true,
         "Windows program in the Wine prefix " + root},
        {"REG_SZ is not expanded", platform::REG_TYPE_SZ, text("%QUORVEL_TEST_PREFIXES%/prefix"), false,
         "The Wine prefix \"%QUORVEL_TEST_PREFIXES%/prefix\" " + notAFolder},
        {"REG_EXPAND_SZ naming no folder", platform::REG_TYPE_EXPAND_SZ, text("%QUORVEL_TEST_PREFIXES%/gone"),
         false, "The Wine prefix \"" + dir.filePath("gone") + "\" " + notAFolder},
        {"relative", platform::REG_TYPE_SZ, text("prefix"), false,
         "The Wine prefix \"prefix\" " + notAFolder},
        {"a file", platform::REG_TYPE_SZ, text(dir.filePath("a-file")), false,
         "The Wine prefix \"" + dir.filePath("a-file") + "\" " + notAFolder},
        {"empty: unset", platform::REG_TYPE_SZ, text(""), true, "Windows program in the Wine prefix " + root},
        {"REG_DWORD: unset",
         platform::REG_TYPE_DWORD,
         {1, 0, 0, 0},
         true,
         "Windows program in the Wine prefix " + root},
        {"REG_BINARY: unset",
         platform::REG_TYPE_BINARY,
         {'/', 'x'},
         true,
         "Windows program in the Wine prefix " + root},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        {
            // Replaces the previous case's value, type included, and has to be done before the
            // window is created, which reads the setting.
            auto settings = platform::openCurrentUserRegistry()->openKey(
                u"Software\\Quorvel\\QuorvelUpdater\\Settings", platform::RegAccess::Write, true);
            ASSERT_TRUE(settings && settings->writeRaw(u"WinePrefix", test.type, test.data));
        }
        WindowFixture fixture;
        fixture.withWine = true;
        auto window = fixture.create();
        // The prefix is read after the window is up.
        ASSERT_TRUE(waitUntil(
            [&] { return !window->wineInstallations() || !window->wineInstallations()->loading(); }));
        const Tappbutton* hub = window->appButton(window->applist().IndexOf(QStringLiteral("Quorvel Hub")));
        EXPECT_EQ(hub->record().appstate(), test.found ? as_uptodate : as_notinstalled);
        // Split into lines so that a whole line must match; a longer line that merely contains the
        // text would not do.
        EXPECT_TRUE(hub->toolTip().split(u'\n').contains(test.toolTip)) << hub->toolTip().toStdString();
        // WINEPREFIX still names a prefix with a working tool, so any fallback to it would show up
        // as this line in the tool tip.
        if (!test.found) {
            EXPECT_FALSE(hub->toolTip().contains(QStringLiteral("Windows program")))
                << "replaced by $WINEPREFIX";
        }
        window.reset();
    }
    qunsetenv("QUORVEL_TEST_PREFIXES");
}

} // namespace
