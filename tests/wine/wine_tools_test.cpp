// The family's Windows tools in a real Wine prefix: registered with Wine's own reg.exe, found, versioned and
// started through the prefix.
#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "model/wine_installations.h"
#include "platform/registry.h"
#include "platform/wine_starter.h"
#include "ui/appbutton.h"
#include "ui/program_starter.h"
#include "ui_test_support.h"
#include "util/safe_registry.h"
#include "wine_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Lets two spellings of one file compare equal by resolving links on the way. A path that does not
// exist gives an empty string, so the tests compare against a file whose copy they have asserted.
QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

// Tests of one run share the prefix and may run at the same time: each keeps to keys and folders of its own.
QString uniqueName() {
    // There is a current test only while one runs. That holds here because googletest builds a
    // fresh fixture, and with it the name member, for each test. In process 4711 the result is,
    // for example, ToolOnAnotherDriveLetter_4711.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("%1_%2")
        .arg(QString::fromLatin1(info->name()))
        .arg(QCoreApplication::applicationPid());
}

// Gives each test a hive, a button panel and a list of its own around the shared prefix. A test
// places a program file, registers it in the prefix or the hive, builds a button with entry and
// calls check before it looks at the record.
class WineTools : public ::testing::Test {
protected:
    ScopedTestHome home;
    std::unique_ptr<platform::Registry> hive = platform::openCurrentUserRegistry();
    QWidget panel;
    QList<QPixmap> states;
    Tappbuttonlist list;
    QString prefix;
    QString name = uniqueName();

    // A missing Wine or missing fixtures skip the test instead of failing it: GTEST_SKIP returns
    // from SetUp, and the test body is then not run.
    void SetUp() override {
        QString why;
        prefix = sharedWinePrefix(&why);
        if (prefix.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (versionFixture().isEmpty() || markerFixture().isEmpty())
            GTEST_SKIP()
                << "the Windows test programs were not built: binutils-mingw-w64 and gcc-mingw-w64 are "
                   "needed (scripts/install-deps.sh installs them)";
        for (int i = 0; i < 5; ++i) {
            QPixmap picture(18, 18);
            picture.fill(Qt::gray);
            states.append(picture);
        }
    }

    // The list takes ownership of the record, and the button works on that same record by
    // reference. wine is passed on by address, so the tests keep it alive as long as they check
    // the button. The key, the installations and the hint are set before the button is built.
    Tappbutton* entry(WineInstallations& wine, const QString& registrykey) {
        QImage picture(128, 128, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        ModuleRecord* record = list.GetItem(
            list.Add(std::make_unique<ModuleRecord>(at_unknown, QStringLiteral("Tool"), picture)));
        record->setRegistrykey(registrykey);
        record->setWineInstallations(&wine);
        record->setHint(QStringLiteral("a tool"));
        return new Tappbutton(&panel, *record, &states);
    }

    // Makes the record look itself up again. A registry change shows in the record only after this
    // call, so the tests repeat it after each change.
    void check(Tappbutton* button) {
        TSafeRegistry reg(*hive, platform::RegAccess::Read);
        button->record().CheckRegistry(reg);
    }

    // The host's view of drive C: the file registered as C:\QuorvelTest\x\tool.exe is
    // driveC("QuorvelTest/x/tool.exe").
    QString driveC(const QString& relative) const { return prefix + QStringLiteral("/drive_c/") + relative; }
};

TEST_F(WineTools, ToolRegisteredWithWineShowsInstalledWithItsVersion) {
    WineInstallations wine(prefix);
    // The record's key is relative to Software and ends in a backslash, while the registration
    // below spells out Software. One WineInstallations serves all three checks, so the test also
    // shows that a later change in the prefix is noticed without a new object.
    Tappbutton* tool = entry(wine, QStringLiteral("QuorvelTest\\%1\\").arg(name));
    check(tool);
    EXPECT_EQ(tool->record().appstate(), as_notinstalled);

    const QString file = driveC(QStringLiteral("QuorvelTest/%1/Tool.exe").arg(name));
    ASSERT_TRUE(copyFile(versionFixture(), file));
    // Registered in other letter case than the folders have, as Windows allows.
    ASSERT_TRUE(registerInWine(prefix, QStringLiteral("Software\\QuorvelTest\\%1").arg(name),
                               QStringLiteral("REG_SZ"),
                               QStringLiteral("C:\\QUORVELTEST\\%1\\tool.EXE").arg(name.toLower())));
    check(tool);
    EXPECT_EQ(tool->record().appstate(), as_installed);
    EXPECT_EQ(VersionToStr(tool->record().version()), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(tool->text(), QStringLiteral("Tool v1.2.3.4"));
    // On a case-sensitive file system the registered spelling names no file, and canonical would
    // give an empty string for it. Equality therefore shows that the path was matched to the real
    // folder names.
    EXPECT_EQ(canonical(tool->record().exepath()), canonical(file));
    EXPECT_EQ(tool->record().wineprefix(), prefix);
    EXPECT_EQ(tool->toolTip(),
              QStringLiteral("a tool\nWindows program in the Wine prefix %1\ninstalled 1.2.3.4").arg(prefix));

    // Removed with Wine's own tools: the next check no longer finds it.
    ASSERT_TRUE(
        runWine(prefix, {QStringLiteral("reg"), QStringLiteral("delete"),
                         QStringLiteral("HKCU\\Software\\QuorvelTest\\%1").arg(name), QStringLiteral("/f")}));
    // runWine does not wait for the server, so without this the check could still read the old
    // registry file.
    ASSERT_TRUE(waitForWineserver(prefix));
    check(tool);
    EXPECT_EQ(tool->record().appstate(), as_notinstalled);
}

TEST_F(WineTools, ExpandablePathUnderTheUsersProfile) {
    QString user;
    for (const QString& entry :
         QDir(driveC(QStringLiteral("users"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The profile folder is named after the account that made the prefix, so it has to be
        // looked up. Public is the profile shared by the accounts.
        if (entry != QStringLiteral("Public"))
            user = entry;
    }
    ASSERT_FALSE(user.isEmpty());
    const QString file =
        driveC(QStringLiteral("users/%1/AppData/Local/QuorvelTest/%2/tool.exe").arg(user, name));
    ASSERT_TRUE(copyFile(versionFixture(), file));
    // No shell sits in between, so reg.exe gets the percent signs as written and the lookup has to
    // expand the variable. arg leaves %LOCALAPPDATA% alone, because %L is a place marker only when
    // a digit follows.
    ASSERT_TRUE(registerInWine(prefix, QStringLiteral("Software\\QuorvelTest\\%1").arg(name),
                               QStringLiteral("REG_EXPAND_SZ"),
                               QStringLiteral("%LOCALAPPDATA%\\QuorvelTest\\%1\\tool.exe").arg(name)));
    WineInstallations wine(prefix);
    Tappbutton* tool = entry(wine, QStringLiteral("QuorvelTest\\%1\\").arg(name));
    check(tool);
    EXPECT_EQ(tool->record().appstate(), as_installed);
    EXPECT_EQ(canonical(tool->record().exepath()), canonical(file));
}

TEST_F(WineTools, ToolOnAnotherDriveLetter) {
    QTemporaryDir drive;
    // Wine maps drive letters through links in dosdevices. With this one, Q:\Tools\Tool.exe is
    // Tools/Tool.exe in the temporary folder.
    const QString link = prefix + QStringLiteral("/dosdevices/q:");
    // A link left by an interrupted run would make QFile::link fail, as it does not replace an
    // existing name.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(drive.path(), link));
    ASSERT_TRUE(copyFile(versionFixture(), drive.filePath(QStringLiteral("Tools/Tool.exe"))));
    ASSERT_TRUE(registerInWine(prefix, QStringLiteral("Software\\QuorvelTest\\%1").arg(name),
                               QStringLiteral("REG_SZ"), QStringLiteral("Q:\\Tools\\Tool.exe")));
    WineInstallations wine(prefix);
    Tappbutton* tool = entry(wine, QStringLiteral("QuorvelTest\\%1\\").arg(name));
    check(tool);
    EXPECT_EQ(tool->record().appstate(), as_installed);
    EXPECT_EQ(canonical(tool->record().exepath()),
              canonical(drive.filePath(QStringLiteral("Tools/Tool.exe"))));
    // The prefix outlives this test but the temporary folder does not, so the drive letter is
    // taken away again.
    QFile::remove(link);
}

TEST_F(WineTools, TheHiveWinsWhereItHasAPath) {
    const QString inPrefix = driveC(QStringLiteral("QuorvelTest/%1/tool.exe").arg(name));
    ASSERT_TRUE(copyFile(versionFixture(), inPrefix));
    // Both keys get a path in the prefix. In the hive, one gets a path too and the other is an
    // empty key, which separates "has a key" from "has a path".
    for (const QString& key : {QStringLiteral("Both"), QStringLiteral("HiveKeyOnly")}) {
        ASSERT_TRUE(registerInWine(prefix, QStringLiteral("Software\\QuorvelTest\\%1\\%2").arg(name, key),
                                   QStringLiteral("REG_SZ"),
                                   QStringLiteral("C:\\QuorvelTest\\%1\\tool.exe").arg(name)));
    }
    const QString native = home.path(QStringLiteral("native/tool.exe"));
    ASSERT_TRUE(copyFile(markerFixture(), native));
    {
        auto key = hive->openKey(QStringLiteral("Software\\QuorvelTest\\%1\\Both").arg(name).toStdU16String(),
                                 platform::RegAccess::Write, true);
        ASSERT_TRUE(key && key->writeString(u"Path", native.toStdU16String()));
        // A key without "Path" in the hive does not hide the prefix's.
        ASSERT_TRUE(
            hive->openKey(QStringLiteral("Software\\QuorvelTest\\%1\\HiveKeyOnly").arg(name).toStdU16String(),
                          platform::RegAccess::Write, true));
    }
    WineInstallations wine(prefix);
    Tappbutton* both = entry(wine, QStringLiteral("QuorvelTest\\%1\\Both\\").arg(name));
    Tappbutton* hiveKeyOnly = entry(wine, QStringLiteral("QuorvelTest\\%1\\HiveKeyOnly\\").arg(name));
    check(both);
    check(hiveKeyOnly);
    EXPECT_EQ(both->record().appstate(), as_installed);
    // Compared as written, without canonical: a path from the hive is already a host path and is
    // expected back unchanged.
    EXPECT_EQ(both->record().exepath(), native);
    EXPECT_EQ(VersionToStr(both->record().version()), QStringLiteral("2.5"));
    // An empty prefix marks a program found outside Wine, and the tooltip then lacks the line
    // about the prefix.
    EXPECT_TRUE(both->record().wineprefix().isEmpty());
    EXPECT_EQ(both->toolTip(), QStringLiteral("a tool\ninstalled 2.5"));
    EXPECT_EQ(hiveKeyOnly->record().appstate(), as_installed);
    EXPECT_EQ(canonical(hiveKeyOnly->record().exepath()), canonical(inPrefix));
}

// The window with the prefix in its settings: the tool shows its version and a click runs it under Wine, in
// its own folder.
TEST_F(WineTools, ClickStartsTheToolUnderWineInItsFolder) {
    const QString folder = driveC(QStringLiteral("QuorvelTest/%1").arg(name));
    ASSERT_TRUE(copyFile(markerFixture(), folder + QStringLiteral("/glance.exe")));
    // The key has to be the one the window's own list looks for, so only the folder in the path is
    // made unique.
    ASSERT_TRUE(registerInWine(prefix, QStringLiteral("Software\\Quorvel\\QuorvelGlance"),
                               QStringLiteral("REG_SZ"),
                               QStringLiteral("C:\\QuorvelTest\\%1\\glance.exe").arg(name)));
    {
        // Written before the window is created, since the window takes its prefix from these
        // settings.
        auto settings =
            hive->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings", platform::RegAccess::Write, true);
        ASSERT_TRUE(settings && settings->writeString(u"WinePrefix", prefix.toStdU16String()));
    }
    WindowFixture fixture;
    fixture.withWine = true;
    auto window = fixture.create();
    Tappbutton* glance = window->appButton(window->applist().IndexOf(QStringLiteral("Quorvel Glance")));
    ASSERT_TRUE(glance);
    // The prefix is read once the window is up.
    EXPECT_TRUE(waitUntil([&] { return glance->record().appstate() == as_uptodate; }));
    EXPECT_EQ(glance->text(), QStringLiteral("Quorvel Glance v2.5"));
    EXPECT_TRUE(glance->toolTip().contains(QStringLiteral("Wine prefix %1").arg(prefix)));
    // An entry that was not registered stays uninstalled, so having a prefix is not enough to make
    // a tool appear.
    EXPECT_EQ(window->applist().IndexOf(QStringLiteral("Quorvel Scout"))->appstate(), as_notinstalled);

    window->AppButtonClick(&glance->record());
    const QString marker = folder + QStringLiteral("/marker.txt");
    // The size is tested rather than the existence, because a file exists from its creation on,
    // before anything has been written to it.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(marker).size() > 0; }, 120000));
    // Windows text ends its lines with CR LF. Without the CR, the folder can be matched up to its
    // newline below, so that a deeper folder would not pass.
    const QString written = QString::fromLocal8Bit(readFile(marker)).remove(u'\r');
    // Without the multiline option ^ matches only at the start of the whole text, so this has to
    // be the first thing written.
    EXPECT_TRUE(written.contains(QRegularExpression(QStringLiteral("^wine=\\d"))));
    EXPECT_TRUE(written.contains(QStringLiteral("cwd=C:\\QuorvelTest\\%1\n").arg(name), Qt::CaseInsensitive))
        << written.toStdString();
    // Nothing was started through the desktop shell and no message came up: the click went to Wine
    // alone.
    EXPECT_TRUE(fixture.shell->started.isEmpty());
    EXPECT_TRUE(fixture.prompts->messages.isEmpty());
}

TEST_F(WineTools, SavedWindowsInstallerRunsInThePrefix) {
    auto shellLog = std::make_shared<RecordingShell::Log>();
    RecordingShell shell(shellLog);
    auto starter = platform::createWineStarter();
    QTemporaryDir downloads;
    // The space in the name shows that the path reaches the program as one argument.
    const QString installer = downloads.filePath(QStringLiteral("tool setup.exe"));
    ASSERT_TRUE(copyFile(markerFixture(), installer));
    const QString readme = downloads.filePath(QStringLiteral("readme.txt"));
    ASSERT_TRUE(copyFile(QStringLiteral(QUORVEL_SOURCE_DIR "/README.md"), readme));

    WineInstallations wine(prefix);
    // Takes its helpers by reference and pointer, so they are declared before it and destroyed
    // after it.
    ProgramStarter programs(shell, starter.get(), &wine);
    // The readme goes to the shell at once, while the installer below has to take the other way,
    // through the starter. An empty result means that there was no error.
    EXPECT_TRUE(programs.openInstaller(readme).isEmpty());
    EXPECT_EQ(shellLog->opened, QStringList{readme});
    EXPECT_TRUE(programs.openInstaller(installer).isEmpty());
    // The program writes its marker where it runs, so finding it here shows that the installer was
    // started in its own folder.
    const QString marker = downloads.filePath(QStringLiteral("marker.txt"));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(marker).size() > 0; }, 120000));
    EXPECT_TRUE(QString::fromLocal8Bit(readFile(marker)).startsWith(QStringLiteral("wine=")));
    // Looked at again after the program has run, when a second hand-over to the shell would be in
    // the log.
    EXPECT_EQ(shellLog->opened, QStringList{readme}) << "a Windows program never goes to the desktop";
}

} // namespace
