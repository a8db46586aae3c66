/*
 * Drives the main window's update check against a local HTTP server: the list is fetched and
 * imported, pictures follow, and clicks on modules start programs or download installers. A
 * typical test registers the modules it wants installed, starts server and window, triggers a
 * check or a click, and turns the event loop until the grabber is stopped and the schedule is
 * empty. Results are read from the scripted prompts, the recording shell, the module list and the
 * files in the test's home. Tests that go through several lists drop the window between rounds, so
 * that each list meets a new one.
 */
#include "ui_test_support.h"

#include "download/download_folder.h"
#include "download/download_schedule.h"
#include "download/http_url_grabber.h"
#include "model/appbuttonlist.h"
#include "model/config_list.h"
#include "model/jpeg_image.h"
#include "model/module_record.h"
#include "platform/registry.h"
#include "test_http_server.h"
#include "util/safe_registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString DemoDir = QStringLiteral(QUORVEL_DEMO_DIR);

// The heading row of a list. Rows below it have the same six cells, empty ones included: "| Bad
// Picture | 1.0 | pics/bad.jpg | | key | |" gives a picture but neither a download file nor a
// checksum.
QByteArray listHeader() {
    return "| Application: | Version: | Icon file: | Download file: | Registry key: | SHA-256: |\r\n";
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the window goes before the server, the fixture
    // and the home it works with. Keep these three declared above it.
    ScopedTestHome home;
    WindowFixture fixture;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<TForm1> window;
    QStringList statusTexts;

    // Makes a module count as installed by storing the path of its executable. The tests call it
    // before start(), so the value is there when the window is created.
    void registerModule(const QString& key, const QString& path) {
        auto registry = platform::openCurrentUserRegistry();
        auto handle = registry->openKey((QStringLiteral("Software\\") + key).toStdU16String(),
                                        platform::RegAccess::Write, true);
        ASSERT_TRUE(handle && handle->writeString(u"Path", path.toStdU16String()));
    }

    void start(const QString& root, const QString& basePath = QString()) {
        server = std::make_unique<TestHttpServer>(root);
        ASSERT_TRUE(server->isRunning()) << server->errorText().toStdString();
        // The window takes its server address from the environment while it is created, so the
        // variable is needed only around create(). Clearing it keeps the address from reaching a
        // window made later. A basePath such as "misbehave/drip/" becomes part of that address,
        // which sends the request for the list through that behaviour of the server.
        qputenv("QUORVEL_SERVER_URL", server->url(basePath).toUtf8());
        window = fixture.create();
        qunsetenv("QUORVEL_SERVER_URL");
        // The window is the context object, so the connection ends with it. Texts shown during
        // create() are not recorded, while those shown during the settle() below are.
        QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                         [this](const QString& text) { statusTexts.append(text); });
        settle();
    }

    // A server root holding a list of our own, beside copies of the demo's files.
    QString customRoot(const QByteArray& rows) {
        const QString root = home.path("www");
        for (const char* dir : {"quorvelupdater", "pics", "setup"})
            QDir().mkpath(root + "/" + dir);
        // QFile::copy() does not overwrite, so a second call within one test keeps the files of
        // the first. The list is different: opening it with WriteOnly empties it, and each call
        // leaves just the new rows.
        for (const char* file : {"pics/orbit.jpg", "setup/hub_setup.exe"})
            QFile::copy(DemoDir + "/" + file, root + "/" + file);
        QFile list(root + "/quorvelupdater/Quorvel.txt");
        EXPECT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(listHeader() + rows);
        return root;
    }

    // Both halves are needed. Right after a click the list is already in the schedule while the
    // grabber has yet to begin, so a stopped grabber alone does not mean that the work is done.
    bool idle() const { return window->grabber().Status() == gsStopped && window->schedule().Count() == 0; }

    void checkForUpdates() {
        // Asking for a status text besides idle() keeps the wait from ending before the check has
        // shown anything. Texts collected earlier count as well, since statusTexts is not cleared
        // here.
        window->UpdateButtonClick();
        ASSERT_TRUE(waitUntil([&] { return !statusTexts.isEmpty() && idle(); }));
    }
};

} // namespace

TEST_F(UpdateCheckTest, CheckForUpdatesImportsTheListAndFetchesThePictures) {
    registerModule("Quorvel\\QuorvelHub\\", DemoDir + "/pe/hub.exe");
    registerModule("Quorvel\\QuorvelScout\\", DemoDir + "/pe/scout.exe");
    start(DemoDir);
    auto* update = window->findChild<QToolButton*>("UpdateButton");
    // The caption is sampled at each change of the status line, because it has switched back by
    // the time the download is complete and could not be checked afterwards.
    QStringList captions;
    QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                     [&] { captions.append(update->text()); });

    checkForUpdates();
    // The catalogue has 12 modules, so a count of 14 means that the list added two. They take the
    // indexes 12 and 13, which is why Orbit Converter is expected at 12 below.
    ASSERT_TRUE(waitUntil([&] {
        return window->applist().Count() == 14 && idle() &&
               window->applist().IndexOf("Lumen Notes")->IconDownloaded();
    }));

    EXPECT_EQ(fixture.prompts->messages, QStringList{"Configuration successfully imported."});
    EXPECT_EQ(statusTexts.first(), "Connecting to 127.0.0.1...");
    const QRegularExpression progress(R"(^\d+ KB from \d+ \(\d+ %\) file \[Quorvel\.txt\] - 1 files left$)");
    EXPECT_TRUE(statusTexts.filter(progress).size() >= 1) << statusTexts.join('\n').toStdString();
    // Either the opening text with its zeros or a later progress text will do, as the sizes shown
    // depend on how the data arrives. The file being fetched is counted among those left: 1 for
    // the list alone, 2 while the first of the two new pictures is loading.
    EXPECT_TRUE(statusTexts.contains("0 KB from 0 (0 %) file [orbit.jpg] - 2 files left") ||
                statusTexts.filter(QRegularExpression(R"(file \[orbit\.jpg\] - 2 files left$)")).size() > 0);
    EXPECT_EQ(statusTexts.last(), "download complete");
    EXPECT_EQ(captions.first(), "Cancel download");
    EXPECT_EQ(update->text(), "Check for updates");

    const Tappbuttonlist& list = window->applist();
    // Three ways to a state: Hub is registered with version 1 while the list offers 1.2, Scout is
    // registered and not behind the list, and Easel has a download file but was not registered.
    EXPECT_EQ(list.IndexOf("Quorvel Hub")->appstate(), as_outofdate);
    EXPECT_EQ(list.IndexOf("Quorvel Hub")->knownversion(), (Tversion{1, 2, 0, 0}));
    EXPECT_EQ(list.IndexOf("Quorvel Scout")->appstate(), as_uptodate);
    EXPECT_EQ(list.IndexOf("Quorvel Easel")->appstate(), as_notinstalled);
    EXPECT_EQ(list.IndexOf("Quorvel Easel")->downloadpath(), "setup/easel_setup.exe");
    ModuleRecord* orbit = list.IndexOf("Orbit Converter");
    EXPECT_EQ(list.GetItem(12), orbit) << "new modules come after the catalogue, in list order";
    EXPECT_TRUE(orbit->IconDownloaded());
    EXPECT_EQ(orbit->jpegData(), readFile(DemoDir + "/pics/orbit.jpg"));
    EXPECT_FALSE(list.IndexOf("Quorvel Hub")->IconDownloaded()) << "known modules keep their pictures";
    EXPECT_EQ(orbit->sha256().size(), 64);
}

TEST_F(UpdateCheckTest, OutOfDateModuleAnsweredYesIsDownloadedSavedAndOpened) {
    registerModule("Quorvel\\QuorvelHub\\", DemoDir + "/pe/hub.exe");
    start(DemoDir);
    checkForUpdates();
    ModuleRecord* hub = window->applist().IndexOf("Quorvel Hub");
    ASSERT_EQ(hub->appstate(), as_outofdate);

    const QString target = home.path("Downloads/hub_setup.exe");
    QDir().mkpath(home.path("Downloads"));
    // Both queues must be filled before the click, because the question is asked inside
    // AppButtonClick(): it is checked right after the call, without a turn of the event loop.
    fixture.prompts->answers = {Prompts::Answer::Yes};
    fixture.prompts->fileNames = {target};
    statusTexts.clear();
    window->AppButtonClick(hub);
    EXPECT_EQ(fixture.prompts->questions,
              QStringList{
                  "Quorvel Hub is out of date. You have version 1\rinstalled, but version 1.2 is available. "
                  "Do you want to\rdownload the newer version?\rSelect \"No\" to start the installed "
                  "version."});
    ASSERT_TRUE(waitUntil([&] { return !fixture.shell->opened.isEmpty() && idle(); }));
    EXPECT_EQ(fixture.prompts->saveSuggestions, QStringList{"hub_setup.exe"});
    EXPECT_EQ(fixture.shell->opened, QStringList{target});
    EXPECT_TRUE(fixture.shell->started.isEmpty()) << "Yes downloads instead of starting the old version";
    EXPECT_EQ(readFile(target), readFile(DemoDir + "/setup/hub_setup.exe"));
    // A partial or temporary file left beside the installer would make this list longer.
    EXPECT_EQ(QDir(home.path("Downloads")).entryList(QDir::Files), QStringList{"hub_setup.exe"});
}

// A list's file names reach the status line, and its tool tip shows the line whole: markup in them is shown
// as the characters it is, never interpreted (an image there made Qt read whatever file it named).
TEST_F(UpdateCheckTest, MarkupInTheListsNamesIsShownAsText) {
    const QString root =
        customRoot("| Markup Tool | 1.0 | pics/<img src=none.png>.jpg | | Quorvel\\Markup\\ | |\r\n");
    start(root);
    // The tool tip is read inside the signal to pair it with its own text; after the download only
    // the last one could be read.
    QList<std::pair<QString, QString>> shown; // each status text with the tool tip the line then had
    QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                     [&](const QString& text) {
                         shown.append({text, window->statusBar()->toolTip()});
                     });
    checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return !fixture.prompts->messages.isEmpty() && idle(); }));
    // Turns a tool tip into what a reader would see, by Qt's own rule: text that looks like rich
    // text is rendered as HTML, other text is shown as it stands. Escaped markup comes back as the
    // characters of the file name and equals the status text, whereas a real image tag would be
    // rendered and would not.
    const auto displayed = [](const QString& toolTip) {
        if (!Qt::mightBeRichText(toolTip))
            return toolTip;
        QTextDocument document;
        document.setHtml(toolTip);
        return document.toPlainText();
    };
    // Without this flag the comparisons would also pass if no status text had carried the markup
    // at all.
    bool markupSeen = false;
    for (const auto& [text, toolTip] : shown) {
        EXPECT_EQ(displayed(toolTip), text);
        markupSeen = markupSeen || text.contains("<img src=");
    }
    EXPECT_TRUE(markupSeen) << "the picture's name never reached the status line";
}

// A list the server drips a byte a second fails by its deadline, and the window answers all the while.
TEST_F(UpdateCheckTest, ASlowListFailsByItsDeadlineWhileTheWindowAnswers) {
    start(DemoDir, QStringLiteral("misbehave/drip/"));
    // Set before the click, so that it applies to the request for the list. The wait below allows
    // 30 seconds, far more than the deadline, so it is the deadline that ends the download.
    window->grabber().setDeadline(std::chrono::seconds(2));
    int answered = 0;
    QTimer ticker;
    // Only ticks during the download count. At one every 100 ms, two seconds give about 20, so
    // asking for more than 5 leaves room for a slow machine and still fails if the loop is
    // blocked.
    QObject::connect(&ticker, &QTimer::timeout, window.get(), [&] {
        if (window->grabber().Status() != gsStopped)
            ++answered;
    });
    ticker.start(100);
    window->UpdateButtonClick();
    ASSERT_TRUE(waitUntil([&] { return !fixture.prompts->messages.isEmpty() && idle(); }, 30000));
    EXPECT_GT(answered, 5) << "the window's loop ran while the list dripped";
    ASSERT_EQ(fixture.prompts->messages.size(), 1);
    EXPECT_TRUE(fixture.prompts->messages.first().startsWith("Network error or file downloading error!\n"));
    EXPECT_TRUE(fixture.prompts->messages.first().contains("timed out")) << "the reason is the deadline";
    EXPECT_EQ(window->applist().Count(), 12) << "nothing of the list was imported";
}

// Unix permissions: Windows has no folders that take writes to old files but no new ones.
#ifdef Q_OS_UNIX
// Permissions do not bind root: such a run downloads as "nobody" for the while.
class EffectiveUser {
public:
    // The group is changed first, because after seteuid() the process would no longer have the
    // right to do it. If the group cannot be changed, the user is left alone too. A process that
    // is not root keeps both flags false and stays as it is.
    explicit EffectiveUser(uid_t user) {
        if (::geteuid() != 0)
            return;
        m_group = ::setegid(user) == 0;
        m_user = m_group && ::seteuid(user) == 0;
    }
    // Undone in the opposite order: user 0 comes back first and brings the right to reset the
    // group. Only the steps that succeeded are undone.
    ~EffectiveUser() {
        if (m_user)
            (void)::seteuid(0);
        if (m_group)
            (void)::setegid(0);
    }

private:
    bool m_group = false;
    bool m_user = false;
};

// Folder modes a test changed, put back however the test ends: a folder left read-only could not be removed.
class RestoredModes {
public:
    RestoredModes() = default;
    // A copy would put the modes back when it is destroyed, perhaps while the test still relies on
    // the changed ones.
    RestoredModes(const RestoredModes&) = delete;
    RestoredModes& operator=(const RestoredModes&) = delete;
    ~RestoredModes() {
        // Last changed, first restored: if a path was set twice, the mode saved first is put back
        // last and wins.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            QFile::setPermissions(it->first, it->second);
    }
    bool set(const QString& path, QFileDevice::Permissions permissions) {
        // The old mode must be read before the change, or the new one would be saved in its place.
        m_saved.emplace_back(path, QFile::permissions(path));
        return QFile::setPermissions(path, permissions);
    }

private:
    std::vector<std::pair<QString, QFileDevice::Permissions>> m_saved;
};

TEST_F(UpdateCheckTest, InstallerIsWrittenInPlaceWhereTheFolderTakesNoNewFiles) {
    registerModule("Quorvel\\QuorvelHub\\", DemoDir + "/pe/hub.exe");
    start(DemoDir);
    checkForUpdates();
    // Everything this test changes lies inside its own home: it never touches a folder it did not make.
    const QString shared = home.path("shared");
    const QString folder = shared + "/downloads";
    const QString target = folder + "/hub_setup.exe";
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older installer");
    }
    const auto everyone = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const auto writable = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // In octal the old installer gets 0666 (0555 without the execute bits, plus 0222) and both
    // folders get 0555 below. The file can then be opened for writing by anyone, but nothing can
    // be created beside it or renamed over it, so writing in place is the way left.
    ASSERT_TRUE(QFile::setPermissions(
        target,
        (everyone & ~(QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)) | writable));
    // Declared outside the block that holds EffectiveUser, so the user is switched back first and
    // the modes are restored with the rights they were set with. This holds for the early return
    // of GTEST_SKIP() too.
    RestoredModes modes;
    ASSERT_TRUE(modes.set(shared, everyone));
    ASSERT_TRUE(modes.set(folder, everyone));

    fixture.prompts->answers = {Prompts::Answer::Yes};
    fixture.prompts->fileNames = {target};
    // The check above left its success message in the log, which would end the wait below at once
    // and then fail the test.
    fixture.prompts->messages.clear();
    const QString cache = downloadTempFolder();
    ASSERT_TRUE(QDir().mkpath(cache));
    if (::geteuid() == 0) {
        // The installer arrives in the downloading user's cache folder first: "nobody" must reach and own it,
        // through the folders of this test's home only.
        ASSERT_TRUE(cache.startsWith(home.path() + '/'));
        ASSERT_EQ(::chown(QFile::encodeName(cache).constData(), 65534, 65534), 0);
        // cdUp() runs before the body, so the climb begins at the parent of the cache folder and
        // ends after the home itself. Each folder keeps its mode and gains only the right for
        // others to pass through, and set() records the old mode for restoring.
        for (QDir up(cache); up.cdUp() && up.path().startsWith(home.path());)
            ASSERT_TRUE(modes.set(up.path(), QFile::permissions(up.path()) | QFileDevice::ExeOther));
    }
    {
        // Has to stay in force through the whole wait, not just the click, because the download
        // and the saving go on in the event loop.
        const EffectiveUser nobody(65534);
        // Still being 0 here means that the switch failed. A run by an ordinary user was not 0
        // before either and goes on.
        if (::geteuid() == 0)
            GTEST_SKIP() << "running as root, and could not become another user";
        window->AppButtonClick(window->applist().IndexOf("Quorvel Hub"));
        // A message ends the wait as well as an opened file does, so a failed download is reported
        // below with its text instead of as a timeout.
        ASSERT_TRUE(waitUntil([&] {
            return (!fixture.shell->opened.isEmpty() || !fixture.prompts->messages.isEmpty()) && idle();
        }));
    }
    EXPECT_TRUE(fixture.prompts->messages.isEmpty()) << fixture.prompts->messages.join('\n').toStdString();
    EXPECT_EQ(fixture.shell->opened, QStringList{target});
    EXPECT_EQ(readFile(target), readFile(DemoDir + "/setup/hub_setup.exe"));
}
#endif

TEST_F(UpdateCheckTest, FailedInstallerDownloadsSaveAndOpenNothing) {
    const QByteArray goodDigest =
        QCryptographicHash::hash(readFile(DemoDir + "/setup/hub_setup.exe"), QCryptographicHash::Sha256)
            .toHex();
    // The first digest has the length of a real one but does not match, so the file arrives and is
    // refused by its checksum. The last case carries the right digest, so only the broken
    // connection can make it fail. The "misbehave/" prefix stands in the download file alone, so
    // the list itself is served normally.
    const struct {
        QByteArray downloadFile;
        QByteArray digest;
        QString message;
        QString reason; // on a line of its own, before the address tried last; empty: no such line
    } cases[] = {
        {"setup/hub_setup.exe", QByteArray(64, 'a'),
         "Download failed: the file does not match the checksum in the configuration list.", ""},
        {"misbehave/status/404/5000", "", "Empty or missing download file!",
         "The server answered 404 Not Found."},
        {"misbehave/status/500/300", "", "Empty or missing download file!",
         "The server answered 500 Internal Server Error."},
        {"misbehave/page200/1024", "", "Empty or missing download file!", ""},
        {"misbehave/close-mid/setup/hub_setup.exe", goodDigest, "Network error or file downloading error!",
         "The connection to HOST broke off."},
    };
    // Called for the folders and the demo files; the placeholders are not filled in. Each round
    // below overwrites the list with a row of its own before the server starts.
    const QString root = customRoot("| Quorvel Hub | 9.0 | | %1 | Quorvel\\QuorvelHub\\ | %2 |\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.downloadFile.toStdString());
        QFile list(root + "/quorvelupdater/Quorvel.txt");
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(listHeader() + "| Quorvel Hub | 9.0 | | " + c.downloadFile +
                   " | Quorvel\\QuorvelHub\\ | " + c.digest + " |\r\n");
        // QFile buffers what is written, so the list has to be closed before the server reads it.
        list.close();
        fixture.prompts->messages.clear();
        fixture.prompts->saveSuggestions.clear();
        start(root);
        checkForUpdates();
        ModuleRecord* hub = window->applist().IndexOf("Quorvel Hub");
        ASSERT_EQ(hub->downloadpath(), QString::fromLatin1(c.downloadFile));
        fixture.prompts->answers = {Prompts::Answer::Yes};
        fixture.prompts->fileNames = {home.path("saved.exe")};
        // Drops the message about the successful import, so that the wait below ends with the one
        // about the installer.
        fixture.prompts->messages.clear();
        window->AppButtonClick(hub);
        ASSERT_TRUE(waitUntil([&] { return !fixture.prompts->messages.isEmpty() && idle(); }));
        QString expected = c.message;
        if (!c.reason.isEmpty()) {
            const QUrl server(window->serverBaseUrl());
            // The server's host and port are known only once it is running, so HOST is replaced
            // here. For the 404 case the result is the message, a line break, the server's answer,
            // and on that same line the full address of the file.
            expected +=
                QStringLiteral("\n") +
                QString(c.reason).replace("HOST", server.host() + ':' + QString::number(server.port())) +
                " Address tried last: " + window->serverBaseUrl() + QString::fromLatin1(c.downloadFile);
        }
        EXPECT_EQ(fixture.prompts->messages, QStringList{expected});
        // A file name is queued but was not asked for: a failed download is recognized before the
        // user has to choose where to save it.
        EXPECT_TRUE(fixture.prompts->saveSuggestions.isEmpty());
        EXPECT_TRUE(fixture.shell->opened.isEmpty());
        EXPECT_FALSE(QFile::exists(home.path("saved.exe")));
        // start() replaces the server before it replaces the window, so the window is dropped here
        // while its server still exists.
        window.reset();
    }
}

TEST_F(UpdateCheckTest, PictureThatCannotBeUsedIsReportedAndLeavesTheModuleAsItWas) {
    // One pixel over the limit in width and only 8 high, so the picture is a valid JPEG that fails
    // for its width alone. The case below captures it by reference, so it must live as long as the
    // table.
    QImage tooLarge(MaxJpegSide + 1, 8, QImage::Format_RGB32);
    tooLarge.fill(Qt::darkCyan);
    const struct {
        const char* what;
        std::function<bool(const QString& file)> write;
    } cases[] = {
        {"cut off", [](const QString& file) { return QFile::copy(testData("jpeg/truncated.jpg"), file); }},
        {"wider than a module picture may be",
         [&tooLarge](const QString& file) { return tooLarge.save(file, "JPG"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = customRoot("| Bad Picture | 1.0 | pics/bad.jpg | | Quorvel\\Bad\\ | |\r\n");
        // Written after customRoot(), which makes the folder, and before the server is asked for
        // it.
        ASSERT_TRUE(c.write(root + "/pics/bad.jpg"));
        start(root);
        checkForUpdates();
        // Two messages are due: the import succeeds first, then the picture fails. The second is
        // therefore at index 1.
        ASSERT_TRUE(waitUntil([&] { return fixture.prompts->messages.size() == 2 && idle(); }))
            << fixture.prompts->messages.join('|').toStdString();
        EXPECT_EQ(fixture.prompts->messages.at(1),
                  "Could not download new icon file\r" + server->url("pics/bad.jpg") + ".\rTry again later.");
        ModuleRecord* bad = window->applist().IndexOf("Bad Picture");
        ASSERT_TRUE(bad);
        EXPECT_FALSE(bad->IconDownloaded());
        EXPECT_EQ(bad->appstate(), as_notinstalled);
        window.reset();
        server.reset();
        fixture.prompts->messages.clear();
        // The next case meets the module as new again (on Windows the registry outlives the hive's file).
        platform::openCurrentUserRegistry()->deleteKey(u"Software\\Quorvel");
        // QFile::copy() does not overwrite, so a case that writes by copying needs the name to be
        // free.
        QFile::remove(root + "/pics/bad.jpg");
    }
}

// Each bound at its limit is accepted; one beyond any of them refuses the whole list, with nothing changed.
TEST_F(UpdateCheckTest, ListsBeyondTheirBoundsAreRefusedWithNothingChanged) {
    const auto newModules = [](int count) {
        QByteArray rows;
        for (int i = 0; i < count; ++i)
            rows += "| New " + QByteArray::number(i) + " | 1.0 | | new/setup.exe | Quorvel\\New\\ | |\r\n";
        return rows;
    };
    const QByteArray hub = "| Quorvel Hub | 9.0 | | hub/setup.exe | Quorvel\\QuorvelHub\\ | |\r\n";
    // Makes a line of exactly that many characters, not counting the line end: "; " takes two and
    // the rest is filled, so 10 gives eight x. The length must be at least 2.
    const auto comment = [](int length) { return "; " + QByteArray(length - 2, 'x') + "\r\n"; };
    // The catalogue's own 12 modules count towards the limit: with a limit of 100, 88 could be
    // added.
    const int canAdd = MaxModuleCount - 12;
    const QString imported = QStringLiteral("Configuration successfully imported.");
    // Each refused list goes over the bound it names and begins with a valid hub row, so an import
    // that stopped halfway would show in the hub. Repeating that row adds rows but no modules. The
    // heading and the hub row bring "a line too many" to two lines above the limit. The accepted
    // list has canAdd new modules and MaxListRows - canAdd hub rows, together exactly MaxListRows.
    const struct {
        const char* what;
        QByteArray rows;
        QString message;
    } cases[] = {
        {"a line too long", hub + comment(MaxListLineLength + 1), tooLargeMessage(ConfigLimit::lineLength)},
        {"a row too many", hub.repeated(MaxListRows + 1), tooLargeMessage(ConfigLimit::rows)},
        {"a module too many", hub + newModules(canAdd + 1), tooLargeMessage(ConfigLimit::modules)},
        {"a line too many", hub + QByteArray(";\r\n").repeated(MaxListLines),
         tooLargeMessage(ConfigLimit::lines)},
        {"every bound reached",
         comment(MaxListLineLength) + newModules(canAdd) + hub.repeated(MaxListRows - canAdd), imported},
    };
    // The accepted list should stay last: the registry is not cleared between rounds, and modules
    // it added could be met again by a later window.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(customRoot(c.rows));
        checkForUpdates();
        EXPECT_EQ(fixture.prompts->messages, QStringList{c.message});
        const Tappbuttonlist& list = window->applist();
        const ModuleRecord* hubEntry = list.IndexOf("Quorvel Hub");
        if (c.message == imported) {
            EXPECT_EQ(list.Count(), MaxModuleCount);
            EXPECT_EQ(hubEntry->knownversion(), (Tversion{9, 0, 0, 0}));
        } else {
            // The hub row came before the excess, so its empty version and path show that the list
            // was refused as a whole and not just from the faulty place on.
            EXPECT_EQ(list.Count(), 12);
            EXPECT_EQ(hubEntry->knownversion(), Tversion{});
            EXPECT_EQ(hubEntry->downloadpath(), "");
        }
        window.reset();
        server.reset();
        fixture.prompts->messages.clear();
    }
}

TEST_F(UpdateCheckTest, BlanksInTheListsPathsAreSentAsPercent20) {
    const QString root =
        customRoot("| Blank Picture | 1.0 | pics/new pic.jpg | setup/hub setup.exe | Quorvel\\Blank\\ | |\r\n"
                   "| Orbit Converter | 1.0 | pics/orbit.jpg | | Quorvel\\Orbit\\ | |\r\n");
    // The test server maps the path as it arrives, without decoding it.
    QFile::copy(DemoDir + "/pics/orbit.jpg", root + "/pics/new%20pic.jpg");
    // The name on disk holds the three characters %20, so the file is found only if the window
    // encodes the blank in its request.
    QFile::copy(DemoDir + "/setup/hub_setup.exe", root + "/setup/hub%20setup.exe");
    start(root);
    checkForUpdates();
    ModuleRecord* blank = window->applist().IndexOf("Blank Picture");
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->IconDownloaded());
    // An ordinary picture in the row after shows that the blank did not disturb the rest of the
    // list.
    EXPECT_TRUE(window->applist().IndexOf("Orbit Converter")->IconDownloaded());
    EXPECT_EQ(fixture.prompts->messages, QStringList{"Configuration successfully imported."});

    fixture.prompts->answers = {Prompts::Answer::Yes};
    fixture.prompts->fileNames = {home.path("saved.exe")};
    window->AppButtonClick(blank);
    ASSERT_TRUE(waitUntil([&] { return !fixture.shell->opened.isEmpty() && idle(); }));
    // Only the request is encoded; the name offered for saving keeps its blank.
    EXPECT_EQ(fixture.prompts->saveSuggestions, QStringList{"hub setup.exe"});
    EXPECT_EQ(readFile(home.path("saved.exe")), readFile(DemoDir + "/setup/hub_setup.exe"));
}

TEST_F(UpdateCheckTest, EscapeCancelsARunningDownloadAndClearsTheQueue) {
    start(DemoDir, "misbehave/stall/");
    auto* update = window->findChild<QToolButton*>("UpdateButton");
    window->UpdateButtonClick();
    window->UpdateButtonClick(); // not receiving yet: a second list is queued, nothing is stopped
    EXPECT_EQ(window->schedule().Count(), 2);
    // Escape is to meet a transfer under way. The stalling server keeps it from finishing, so the
    // state cannot slip past the test.
    ASSERT_TRUE(waitUntil([&] { return window->grabber().Status() == gsGrabbing; }));
    EXPECT_EQ(update->text(), "Cancel download");
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // Checked without turning the loop again: the key press itself has stopped the grabber,
    // emptied the schedule and reset the button.
    EXPECT_EQ(window->grabber().Status(), gsStopped);
    EXPECT_EQ(window->schedule().Count(), 0);
    EXPECT_EQ(window->statusBar()->currentMessage(), "download aborted");
    EXPECT_EQ(update->text(), "Check for updates");
    EXPECT_TRUE(fixture.prompts->messages.isEmpty());
}

TEST_F(UpdateCheckTest, TwoClicksFetchTheListTwice) {
    start(DemoDir);
    window->UpdateButtonClick();
    window->UpdateButtonClick();
    // Each import reports once, so the second message marks the end of the second list.
    ASSERT_TRUE(waitUntil([&] { return fixture.prompts->messages.size() == 2 && idle(); }));
    EXPECT_EQ(fixture.prompts->messages,
              QStringList({"Configuration successfully imported.", "Configuration successfully imported."}));
    EXPECT_EQ(window->applist().Count(), 14) << "the second import finds the new modules already there";
}

TEST_F(UpdateCheckTest, ModuleClickDecisions) {
    const QString exe = DemoDir + "/pe/hub.exe";
    // Nothing means that no program is started and no download queued; a question may still have
    // been shown, as when it is answered with Cancel.
    enum Outcome { Nothing, Started, Queued, Told };
    // One row for each decision a click can lead to. Yes is scripted even where no question is
    // expected, and the check for an empty text catches one that is asked anyway. The row with
    // gone.exe shows that an installed module whose program is missing starts nothing. The texts
    // are compared only as beginnings, so long questions can be cut short here.
    const struct {
        Tappstate state;
        QString downloadpath;
        QString exepath;
        Prompts::Answer answer;
        Outcome outcome;
        QString text; // the question or message shown, if any
    } cases[] = {
        {as_undetermined, "dl.exe", exe, Prompts::Answer::Yes, Nothing, {}},
        {as_uptodate, "", exe, Prompts::Answer::Yes, Started, {}},
        {as_installed, "dl.exe", exe, Prompts::Answer::Yes, Started, {}},
        {as_uptodate, "", DemoDir + "/pe/gone.exe", Prompts::Answer::Yes, Nothing, {}},
        {as_outofdate, "", exe, Prompts::Answer::Yes, Started, {}},
        {as_outofdate, "dl.exe", exe, Prompts::Answer::Yes, Queued, "M is out of date."},
        {as_outofdate, "dl.exe", exe, Prompts::Answer::No, Started, "M is out of date."},
        {as_outofdate, "dl.exe", exe, Prompts::Answer::Cancel, Nothing, "M is out of date."},
        {as_notinstalled, "", exe, Prompts::Answer::Yes, Told,
         "M is not installed! Please use the button\r'check for updates' to download the information "
         "file\rfrom "
         "Quorvel webplace to get the download information."},
        {as_notinstalled, "dl.exe", exe, Prompts::Answer::Yes, Queued,
         "M is not installed. Do you want to download\rthe currently available version?"},
        {as_notinstalled, "dl.exe", exe, Prompts::Answer::No, Nothing, "M is not installed. Do you want"},
        {as_unavailable, "dl.exe", exe, Prompts::Answer::Yes, Told, "M is not yet available!"},
    };
    // No server is needed: the clicks are judged by what they queue, and the event loop is not run
    // between them.
    window = fixture.create();
    const auto registry = platform::openCurrentUserRegistry();
    TSafeRegistry reg(*registry, platform::RegAccess::Read);
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(row++);
        // Each round adds another module of the same name and sets its state directly, so no list
        // or installed program has to produce it.
        ModuleRecord* entry = window->AddAppButton(reg, at_unknown, "M", i_none, QString());
        entry->setsettings(c.downloadpath, QString(), NullVersion);
        entry->setExepath(c.exepath);
        entry->setAppstate(c.state);
        *fixture.prompts = ScriptedPrompts::Log{};
        // The log was emptied in place because the window's prompts hold the same object; a new
        // one in the fixture would not reach them.
        fixture.prompts->answers = {c.answer};
        fixture.shell->started.clear();
        // Queued items stay in the schedule from one round to the next, so only the difference
        // counts, and the new item is the last one.
        const int queued = window->schedule().Count();

        window->AppButtonClick(entry);

        EXPECT_EQ(fixture.shell->started, c.outcome == Started ? QStringList{c.exepath} : QStringList{});
        EXPECT_EQ(window->schedule().Count() - queued, c.outcome == Queued ? 1 : 0);
        if (c.outcome == Queued) {
            const Tdownloadscheduleitem* item = window->schedule().GetItem(window->schedule().Count() - 1);
            EXPECT_EQ(item->url(), window->serverBaseUrl() + "dl.exe");
            EXPECT_EQ(item->scheduletype(), st_download);
            EXPECT_EQ(item->Button(), entry);
        }
        const QStringList shown = fixture.prompts->questions + fixture.prompts->messages;
        if (c.text.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty());
        } else {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_TRUE(shown.first().startsWith(c.text)) << shown.first().toStdString();
        }
    }
}

TEST_F(UpdateCheckTest, HiddenModulesDownloadTheirPicturesAsUsual) {
    // The picture trickles in, so the module is hidden while it downloads.
    const QString root =
        customRoot("| Orbit Converter | 1.0 | misbehave/trickle/pics/orbit.jpg | | Quorvel\\Orbit\\ | |\r\n");
    start(root);
    window->UpdateButtonClick();
    // Thirteen is the catalogue's 12 plus the one new module: the list has been imported, and its
    // picture is still on the way.
    ASSERT_TRUE(waitUntil([&] { return window->applist().Count() == 13; }));
    ModuleRecord* orbit = window->applist().IndexOf("Orbit Converter");
    orbit->setHidden(true);
    // Confirms that the picture was unfinished when the module was hidden; otherwise the wait
    // below would prove nothing.
    EXPECT_FALSE(orbit->IconDownloaded());
    ASSERT_TRUE(waitUntil([&] { return orbit->IconDownloaded() && idle(); }));
    EXPECT_TRUE(orbit->isHidden());
}
