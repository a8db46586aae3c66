/*
 * Checks which configuration lists, installers and pictures the updater accepts from a server,
 * judged by signature, timestamp, expiry and digest. SignedListTest serves a web root of its own
 * over a local HTTP server and lets a real window fetch from it. A test usually writes and signs
 * the list, stores the key, then calls openWindow() and check(), and compares messages, status
 * texts, modules and saved settings. Loops destroy the old window before they delete its settings,
 * because the window saves when it goes and would otherwise carry one case into the next.
 */
#include "ui_test_support.h"

#include "download/download_folder.h"
#include "download/download_schedule.h"
#include "download/http_url_grabber.h"
#include "minisign_tool.h"
#include "model/appbuttonlist.h"
#include "model/list_signature.h"
#include "model/module_record.h"
#include "platform/registry.h"
#include "publish_tool.h"
#include "test_http_server.h"
#include "ui/auto_update_check.h"
#include "ui/prompts.h"
#include "ui/quiet_update_check.h"
#include "ui/update_notice.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sqlite3.h>
#endif

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Comes from the build as a string literal, which QStringLiteral requires.
const QString DemoDir = QStringLiteral(QUORVEL_DEMO_DIR);
const QString SettingsKey = QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings\\");

// These texts are compared whole with what the program tells the user, so a change of wording
// there has to be made here too.
const QString Imported = QStringLiteral("Configuration successfully imported.");
const QString NotSigned =
    QStringLiteral("The configuration list is not signed with the Quorvel key. Nothing was imported.");
const QString Older =
    QStringLiteral("The configuration list is older than the one imported before. Nothing was imported.");
const QString Expired = QStringLiteral("The configuration list has expired. Nothing was imported.");
const QString NoChecksum =
    QStringLiteral("The configuration list gives no checksum for this installer. Nothing was downloaded.");

// A server root with a list of our own, two key pairs made by minisign outside it, and the window.
class SignedListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the keys
        // and the server without checking them again.
        ASSERT_TRUE(first.isValid()) << first.errorText().toStdString();
        ASSERT_TRUE(second.isValid()) << second.errorText().toStdString();
        // QFile::copy does not create folders, so they have to exist before the files below are
        // copied.
        for (const char* dir : {"quorvelupdater", "pics", "setup"})
            QDir().mkpath(root + "/" + dir);
        // Only the picture and the installer are provided. The list is left to each test, which
        // has to write one before it checks.
        for (const char* file : {"pics/orbit.jpg", "setup/hub_setup.exe"})
            ASSERT_TRUE(QFile::copy(DemoDir + "/" + file, root + "/" + file));
        server = std::make_unique<TestHttpServer>(root);
        ASSERT_TRUE(server->isRunning()) << server->errorText().toStdString();
    }

    // Hub gets version and download; Orbit Converter is new and brings its picture.
    void writeList(const QString& hubVersion = QStringLiteral("9.0"),
                   const QByteArray& hubDigest = digest()) {
        QFile list(listFile);
        // Opening for writing empties the former list. A signature made for it stays on the disk
        // but no longer fits, so a test with a key signs again after each call.
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        const QByteArray pictureDigest =
            QCryptographicHash::hash(readFile(DemoDir + "/pics/orbit.jpg"), QCryptographicHash::Sha256)
                .toHex();
        // An empty hubDigest leaves Hub's SHA-256 cell blank while Orbit Converter keeps its
        // digest, which gives one list with both kinds of row. Hub names no picture, so its last
        // cell is blank too.
        list.write("| Application: | Version: | Icon file: | Download file: | Registry key: | SHA-256: "
                   "| Icon SHA-256: |\r\n"
                   "| Quorvel Hub | " +
                   hubVersion.toLatin1() + " | | setup/hub_setup.exe | Quorvel\\QuorvelHub\\ | " + hubDigest +
                   " | |\r\n"
                   "| Orbit Converter | 1.0 | pics/orbit.jpg | setup/hub_setup.exe | Quorvel\\Orbit\\ | " +
                   digest() + " | " + pictureDigest + " |\r\n");
    }

    // Static because writeList uses it as a default argument, where no object is available. Both
    // rows name the same installer, so one digest serves them both.
    static QByteArray digest() {
        return QCryptographicHash::hash(readFile(DemoDir + "/setup/hub_setup.exe"),
                                        QCryptographicHash::Sha256)
            .toHex();
    }

    // Asks for the key to be created when it is missing, so it also works right after a test has
    // deleted the whole settings tree. A failed assertion leaves only this helper; the test itself
    // goes on.
    void writeSetting(const QString& name, const QString& value) {
        const auto registry = platform::openCurrentUserRegistry();
        auto key = registry->openKey(SettingsKey.toStdU16String(), platform::RegAccess::Write, true);
        ASSERT_TRUE(key && key->writeString(name.toStdU16String(), value.toStdU16String()));
    }

    // Reads the stored value and not the window's memory. A missing key and a missing value both
    // give an empty string, which the tests take as "no timestamp saved".
    QString storedTimestamp() const {
        const auto registry = platform::openCurrentUserRegistry();
        const auto key = registry->openKey(SettingsKey.toStdU16String(), platform::RegAccess::Read);
        const auto value = key ? key->readValue(u"ListTimestamp") : std::nullopt;
        return value ? QString::fromStdU16String(value->text) : QString();
    }

    // The server address is in the environment only while the window is created, so it cannot
    // reach a later window. Recording starts after the creation and before settle(), so texts
    // shown while events are first handled are caught. The window is the connection's context, so
    // the connection ends with it.
    void openWindow() {
        qputenv("QUORVEL_SERVER_URL", server->url().toUtf8());
        window = fixture.create();
        qunsetenv("QUORVEL_SERVER_URL");
        statusTexts.clear();
        QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                         [this](const QString& text) { statusTexts.append(text); });
        settle();
    }

    // A stopped grabber is not enough: with entries left in the schedule, such as a new module's
    // picture, work is still to come.
    bool idle() const { return window->grabber().Status() == gsStopped && window->schedule().Count() == 0; }

    // The publisher's tool, as a publisher runs it; its exit status.
    int publish(const QStringList& arguments) {
        QString out;
        QString err;
        QString in;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        QTextStream inStream(&in);
        // Runs the tool within the test process, with strings for its streams, so its error text
        // can be shown when a command fails. The clock is the real one, so signing times and
        // expiries fit the window's own view of the time.
        const int status = publish::runCommand(arguments, {outStream, errStream, inStream,
                                                           [] { return QDateTime::currentSecsSinceEpoch(); },
                                                           [](const QString&) { return QString(); }});
        // The failure is reported here with the tool's words; the status is returned as well so
        // that a caller can stop its test on it.
        EXPECT_EQ(status, 0) << err.toStdString();
        return status;
    }

    // A key pair of the tool's own, set as the program's list key; gives the secret key file.
    QString toolKey() {
        const QString pub = home.path("tool.pub");
        const QString secret = home.path("tool.key");
        // Has to come before the setting is written, since the public key is read back from the
        // file that this command creates.
        publish({"keygen", "--public", pub, "--secret", secret, "--no-password"});
        writeSetting("ListPublicKey", QString::fromLatin1(readFile(pub)));
        return secret;
    }

    // Presses "Check for updates" and waits for the verdict and for the queue to run empty.
    QStringList check() {
        // Old messages are cleared first, or the verdict of an earlier check would satisfy the
        // wait at once.
        fixture.prompts->messages.clear();
        window->UpdateButtonClick();
        // The verdict alone would be too early, as pictures may still be queued behind it. Waiting
        // for both means that a complaint about a picture is in the result as well, so a
        // comparison with a list of one text also proves that nothing else was said.
        EXPECT_TRUE(waitUntil([&] { return !fixture.prompts->messages.isEmpty() && idle(); }));
        return fixture.prompts->messages;
    }

    void expectImported(const QString& hubVersion = QStringLiteral("9.0")) {
        const Tappbuttonlist& list = window->applist();
        // The text is turned into the form the module holds: "9.5" becomes Tversion{9, 5, 0, 0}.
        EXPECT_EQ(list.IndexOf("Quorvel Hub")->knownversion(), StrToVersion(hubVersion));
        EXPECT_EQ(list.IndexOf("Quorvel Hub")->downloadpath(), "setup/hub_setup.exe");
        // Fatal, because the wait below uses the pointer without a check.
        ASSERT_TRUE(list.IndexOf("Orbit Converter"));
        EXPECT_TRUE(waitUntil([&] { return list.IndexOf("Orbit Converter")->IconDownloaded() && idle(); }));
    }

    // No module, version, path or picture request came from the refused list.
    void expectNothingImported(const Tversion& hubVersion = NullVersion) {
        const Tappbuttonlist& list = window->applist();
        // The window knows 12 modules by itself, Hub among them. The list from writeList would add
        // Orbit Converter as the thirteenth.
        EXPECT_EQ(list.Count(), 12);
        EXPECT_FALSE(list.IndexOf("Orbit Converter"));
        EXPECT_EQ(list.IndexOf("Quorvel Hub")->knownversion(), hubVersion);
        // Version and path come from the same row, so a Hub without a known version must have no
        // path either.
        EXPECT_EQ(list.IndexOf("Quorvel Hub")->downloadpath(),
                  hubVersion == NullVersion ? "" : "setup/hub_setup.exe");
        // The status line names the files being fetched, so it serves as the record that the
        // picture was not even asked for.
        EXPECT_TRUE(statusTexts.filter("orbit.jpg").isEmpty()) << statusTexts.join('\n').toStdString();
        EXPECT_TRUE(idle());
    }

    // The order of these members matters. The key pairs and root are initialised from home, and
    // listFile from root, so each has to follow what it uses. The window comes after the fixture
    // and the server and is therefore destroyed before them.
    ScopedTestHome home;
    WindowFixture fixture;
    MinisignKeyPair first{home.path(), "first"};
    MinisignKeyPair second{home.path(), "second"};
    QString root = home.path("www");
    QString listFile = root + "/quorvelupdater/Quorvel.txt";
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<TForm1> window;
    QStringList statusTexts;
};

} // namespace

// Runs one list through combinations of signer, damage and key. A case with no key in the setting
// or the environment takes an unsigned list; as soon as a key is given, a list without a matching
// signature is refused.
TEST_F(SignedListTest, OnlyAListSignedWithAConfiguredKeyIsImported) {
    enum Spoil { Intact, ListByte, TrustedCommentByte, Malformed };
    using Options = MinisignKeyPair::SignOptions;
    // With no trusted comment given, minisign writes its own, which holds the time of signing. The
    // "no timestamp" case replaces it with one that lacks the time and must be refused although
    // the signature is genuine.
    const Options prehashed{.legacy = false, .trustedComment = {}};
    const QString bothKeys = first.publicKeyFile() + second.publicKeyFile();
    const struct {
        const char* name;
        const MinisignKeyPair* signer; // none: no signature file on the server
        Options options;
        Spoil spoil;
        QString settingKeys;
        QString environmentKeys;
        QString message;
    } cases[] = {
        {"no key: an unsigned list as before", nullptr, prehashed, Intact, "", "", Imported},
        {"prehashed", &first, prehashed, Intact, first.publicKeyFile(), "", Imported},
        {"legacy", &first, {.legacy = true, .trustedComment = {}}, Intact, first.publicKey(), "", Imported},
        {"one byte of the list changed", &first, prehashed, ListByte, first.publicKey(), "", NotSigned},
        {"one byte of the trusted comment changed", &first, prehashed, TrustedCommentByte, first.publicKey(),
         "", NotSigned},
        {"another key", &second, prehashed, Intact, first.publicKeyFile(), "", NotSigned},
        {"a second key in the setting matches", &second, prehashed, Intact, bothKeys, "", Imported},
        {"signature missing", nullptr, prehashed, Intact, first.publicKey(), "", NotSigned},
        {"signature malformed", &first, prehashed, Malformed, first.publicKey(), "", NotSigned},
        {"no timestamp",
         &first,
         {.legacy = false, .trustedComment = "file:Quorvel.txt"},
         Intact,
         first.publicKey(),
         "",
         NotSigned},
        {"the environment's key", &first, prehashed, Intact, "", first.publicKey(), Imported},
        {"the environment wins over the setting", &first, prehashed, Intact, first.publicKey(),
         second.publicKey(), NotSigned},
        {"a key that cannot be read verifies nothing", &first, prehashed, Intact, "RWQ not a key", "",
         NotSigned},
    };
    const auto registry = platform::openCurrentUserRegistry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the settings are deleted: the window saves when it is destroyed and
        // would write the former case's values back.
        window.reset();
        registry->deleteKey(u"Software\\Quorvel"); // a fresh start for every case
        // Cases without a signer expect the server to have no signature, so the one from the case
        // before has to go.
        QFile::remove(listFile + ".minisig");
        writeList();
        if (c.signer) {
            // Signed while intact; the damage below comes afterwards, so the signature belongs to
            // the undamaged bytes.
            ASSERT_TRUE(c.signer->sign(listFile, c.options));
        }
        switch (c.spoil) {
        case Intact:
            break;
        case ListByte: {
            QByteArray list = readFile(listFile);
            // Turns Hub's version 9.0 into 8.0. The list keeps its length and still reads as a
            // proper list, so only the signature can give the change away.
            list[list.indexOf("9.0")] = '8';
            QFile file(listFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(list) == list.size());
            break;
        }
        case TrustedCommentByte:
        case Malformed: {
            QList<QByteArray> lines = readFile(listFile + ".minisig").split('\n');
            // A minisign signature has four lines: a comment, the signature, the trusted comment
            // and the signature over that comment. The indexes below rely on them.
            ASSERT_GE(lines.size(), 4);
            if (c.spoil == Malformed) {
                lines[1] = "this is not base64";
            } else {
                // Flips the lowest bit of the last character, so a final "d" becomes "e". The
                // list's own signature still fits; only the one that covers the trusted comment
                // can reveal the change.
                lines[2].back() = char(lines[2].back() ^ 1);
            }
            QFile file(listFile + ".minisig");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(lines.join('\n')) > 0);
            break;
        }
        }
        if (!c.settingKeys.isEmpty())
            writeSetting("ListPublicKey", c.settingKeys);
        if (!c.environmentKeys.isEmpty())
            qputenv("QUORVEL_LIST_PUBLIC_KEY", c.environmentKeys.toUtf8());
        // The environment's key stays set until check() is done and is removed right after, so
        // that it cannot decide the next case.
        openWindow();
        EXPECT_EQ(check(), QStringList{c.message});
        qunsetenv("QUORVEL_LIST_PUBLIC_KEY");
        const bool keyed = !c.settingKeys.isEmpty() || !c.environmentKeys.isEmpty();
        // The signature is asked for exactly when a key is configured. In the first case there is
        // none, and the list is taken without such a request.
        EXPECT_EQ(!statusTexts.filter("Quorvel.txt.minisig").isEmpty(), keyed) << "the signature is fetched";
        if (c.message == Imported) {
            expectImported();
            const auto signature = readMinisignSignature(readFile(listFile + ".minisig"));
            // An import without a key stores no timestamp; with one, the stored value must be the
            // time in the signature's trusted comment.
            EXPECT_EQ(storedTimestamp(), keyed && signature
                                             ? QString::number(*trustedTimestamp(signature->trustedComment))
                                             : "");
        } else {
            expectNothingImported();
            // A refused list must not leave its timestamp behind, or it could block a genuine
            // older one later.
            EXPECT_EQ(storedTimestamp(), "");
        }
    }
}

// The last accepted timestamp is a lower bound that survives a restart. Equal is accepted, newer
// raises it, and older is refused even with a genuine signature.
TEST_F(SignedListTest, ListOlderThanTheLastOneAcceptedIsRefusedAfterARestart) {
    writeSetting("ListPublicKey", first.publicKeyFile());
    // Writes the list and signs it with a trusted comment of our own, so the test decides the time
    // of signing instead of minisign.
    const auto signAt = [&](const QString& version, const char* timestamp) {
        writeList(version);
        return first.sign(
            listFile,
            {.legacy = false,
             .trustedComment =
                 QStringLiteral("timestamp:%1\tfile:Quorvel.txt\thashed").arg(QLatin1String(timestamp))});
    };
    ASSERT_TRUE(signAt("9.0", "1900000000"));
    openWindow();
    EXPECT_EQ(check(), QStringList{Imported});
    expectImported("9.0");
    EXPECT_EQ(storedTimestamp(), "1900000000");

    // The same list again is welcome: a second check must not fail.
    EXPECT_EQ(check(), QStringList{Imported});
    ASSERT_TRUE(signAt("9.5", "2000000000"));
    EXPECT_EQ(check(), QStringList{Imported});
    expectImported("9.5");
    EXPECT_EQ(storedTimestamp(), "2000000000");
    // Ends the first run. From here on the bound of 2000000000 can only come from the settings.
    window.reset();

    // A replay of the first list, properly signed, after a restart.
    ASSERT_TRUE(signAt("9.0", "1900000000"));
    openWindow();
    // Counted here because the earlier imports added Orbit Converter, so the 12 of
    // expectNothingImported does not apply.
    const int modules = window->applist().Count();
    EXPECT_EQ(check(), QStringList{Older});
    EXPECT_EQ(window->applist().Count(), modules);
    // Still 9.5 from the newer list; had the replay been imported, it would be back at 9.0.
    EXPECT_EQ(window->applist().IndexOf("Quorvel Hub")->knownversion(), (Tversion{9, 5, 0, 0}));
    EXPECT_EQ(storedTimestamp(), "2000000000");
    EXPECT_TRUE(statusTexts.filter("orbit.jpg").isEmpty());

    // One second older is older.
    ASSERT_TRUE(signAt("9.0", "1999999999"));
    EXPECT_EQ(check(), QStringList{Older});
    EXPECT_EQ(window->applist().IndexOf("Quorvel Hub")->knownversion(), (Tversion{9, 5, 0, 0}));
}

#ifdef Q_OS_UNIX
// A key may be kept in a hive this user cannot open (one a set-up run as root left behind, say): what it
// would say is unknown, so every list is refused, and the user hears why at the start and with each list.
// (Windows keeps the settings in its registry, which is always there.)
TEST_F(SignedListTest, AHiveThatCannotBeOpenedRefusesEveryListAndSaysWhy) {
    // The list is left unsigned on purpose: it would be imported if a setting that cannot be read
    // counted as "no key".
    writeList();
    const QString blocker = home.path("a-file");
    {
        // Makes an ordinary file and then uses it as if it were a folder, so opening the hive
        // below it fails with "Not a directory".
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    qputenv("QUORVEL_REGISTRY", (blocker + "/registry.sqlite").toUtf8());
    openWindow();
    // This message comes from opening the window, before a check is made. check() clears it, so
    // the refusal below is counted on its own.
    ASSERT_EQ(fixture.prompts->messages.size(), 1);
    EXPECT_TRUE(fixture.prompts->messages.first().startsWith("The settings file cannot be opened:\r"))
        << fixture.prompts->messages.first().toStdString();
    EXPECT_TRUE(fixture.prompts->messages.first().contains("Not a directory"));

    const QStringList messages = check();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith(NotSigned + "\nThe key that checks it cannot be read"))
        << messages.first().toStdString();
    expectNothingImported();
}

// Another process holds the hive's write lock (another user can, where the hive was left open to others):
// the newer list's timestamp cannot be saved, the user is told so, and this run still refuses an older list.
TEST_F(SignedListTest, AnOlderListIsRefusedInTheRunThatCouldNotSaveTheNewerOnesTimestamp) {
    writeSetting("ListPublicKey", first.publicKeyFile());
    const auto signAt = [&](const QString& version, const char* timestamp) {
        writeList(version);
        return first.sign(listFile,
                          {.legacy = false,
                           .trustedComment = QStringLiteral("timestamp:%1").arg(QLatin1String(timestamp))});
    };
    // The key is stored and the window opened before the lock is taken; only the saving of the
    // timestamp is meant to fail.
    openWindow();
    const auto other = platform::openCurrentUserRegistry();
    // Held to the end of the test, so the second check runs without a saved timestamp as well.
    const auto held = other->beginTransaction();
    ASSERT_TRUE(signAt("9.5", "2000000000"));
    const QStringList messages = check();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith(Imported + "\nIts date could not be saved"))
        << messages.first().toStdString();
    expectImported("9.5");
    // Nothing reached the settings, so the refusal below can rest only on what the running window
    // remembers.
    EXPECT_EQ(storedTimestamp(), "");

    ASSERT_TRUE(signAt("9.0", "1900000000"));
    EXPECT_EQ(check(), QStringList{Older});
    EXPECT_EQ(window->applist().IndexOf("Quorvel Hub")->knownversion(), (Tversion{9, 5, 0, 0}));
}
#endif

// The missing digest does not stop the import of the list. It takes effect only when the user asks
// for that installer, and it concerns that row alone.
TEST_F(SignedListTest, WithAKeyAnInstallerWithoutChecksumIsNotDownloaded) {
    writeSetting("ListPublicKey", first.publicKey());
    writeList("9.0", "");
    ASSERT_TRUE(first.sign(listFile));
    openWindow();
    ASSERT_EQ(check(), QStringList{Imported});
    expectImported();
    ModuleRecord* hub = window->applist().IndexOf("Quorvel Hub");
    // The click below is meant to offer a download, which requires a module that is not installed.
    ASSERT_EQ(hub->appstate(), as_notinstalled);
    ASSERT_TRUE(hub->sha256().isEmpty());

    fixture.prompts->messages.clear();
    // Prepares a Yes to the question and a file name for the save dialog, so the download could go
    // through if the missing checksum did not stop it.
    fixture.prompts->answers = {Prompts::Answer::Yes};
    fixture.prompts->fileNames = {home.path("hub.exe")};
    // Drops the texts of the check, so that an empty list below means the click itself fetched
    // nothing.
    statusTexts.clear();
    window->AppButtonClick(hub);
    // There is no event to wait for when nothing should happen, so an unwanted download is given
    // some time to show itself.
    settle(200);
    EXPECT_EQ(fixture.prompts->messages, QStringList{NoChecksum});
    EXPECT_EQ(fixture.prompts->questions.size(), 1) << "asked first, as without a key";
    EXPECT_TRUE(idle());
    EXPECT_TRUE(statusTexts.isEmpty()) << "nothing was fetched";
    // The refusal comes before the save dialog, so the prepared file name is still unused.
    EXPECT_TRUE(fixture.prompts->saveSuggestions.isEmpty());
    EXPECT_TRUE(fixture.shell->opened.isEmpty());

    // The row with a digest downloads as usual.
    ModuleRecord* orbit = window->applist().IndexOf("Orbit Converter");
    fixture.prompts->messages.clear();
    fixture.prompts->answers = {Prompts::Answer::Yes};
    // No new file name is given: this download takes the one prepared for Hub, which is why Orbit
    // Converter's installer is found in hub.exe below. Both rows name the same installer, so its
    // contents are compared with the demo file.
    window->AppButtonClick(orbit);
    ASSERT_TRUE(waitUntil([&] { return !fixture.shell->opened.isEmpty() && idle(); }));
    EXPECT_TRUE(fixture.prompts->messages.isEmpty());
    EXPECT_EQ(readFile(home.path("hub.exe")), readFile(DemoDir + "/setup/hub_setup.exe"));
}

// Goes through a successful automatic check, a refused one, and one that the user's own check
// follows at once. The first two must stay without a message; the last must answer the user.
TEST_F(SignedListTest, TheAutomaticCheckOfASignedListStaysQuiet) {
    writeSetting("ListPublicKey", first.publicKey());
    writeList();
    ASSERT_TRUE(first.sign(listFile));
    openWindow();
    QuietUpdateCheck& quiet = window->autoCheck()->quietCheck();

    quiet.start();
    // A quiet check gives no message to wait for, so the fetch of the signature in the status
    // line, followed by an idle queue, marks its end.
    ASSERT_TRUE(waitUntil([&] { return !statusTexts.filter("Quorvel.txt.minisig").isEmpty() && idle(); }));
    expectImported();
    settle();
    EXPECT_TRUE(fixture.prompts->messages.isEmpty()) << fixture.prompts->messages.join('|').toStdString();
    // The settings began without a last check, so a value above 0 shows that the quiet import was
    // recorded.
    EXPECT_GT(window->autoCheck()->settings().lastCheck, 0);
    EXPECT_FALSE(statusTexts.last().startsWith("Automatic update check failed"));

    // The signature gone: refused, said only in the status line.
    QFile::remove(listFile + ".minisig");
    // Without this, the signature's text from the first check would end the next wait at once.
    statusTexts.clear();
    quiet.start();
    ASSERT_TRUE(waitUntil([&] { return !statusTexts.filter("Quorvel.txt.minisig").isEmpty() && idle(); }));
    settle();
    EXPECT_TRUE(fixture.prompts->messages.isEmpty()) << fixture.prompts->messages.join('|').toStdString();
    EXPECT_EQ(statusTexts.last(), "Automatic update check failed: " + NotSigned);
    EXPECT_TRUE(window->trayIcon()->toolTip().contains("automatic check failed"));

    // The user's check meanwhile gets its messages, signature and all.
    quiet.start();
    EXPECT_EQ(check(), QStringList{NotSigned});
}

// However "ListPublicKey" is stored, a value that is there means lists must be signed; one that holds no
// readable key refuses every list rather than letting any through.
TEST_F(SignedListTest, AnyStoredKeyValueKeepsSigningOn) {
    // Writes each character's low byte first, as registry strings are stored: "R" becomes the
    // bytes 0x52 and 0x00.
    const auto utf16 = [](const QString& text) {
        std::vector<std::uint8_t> bytes;
        for (const QChar c : text) {
            bytes.push_back(std::uint8_t(c.unicode()));
            bytes.push_back(std::uint8_t(c.unicode() >> 8));
        }
        return bytes;
    };
    // A REG_MULTI_SZ ends each item with a null and the whole list with one more. The key that
    // signs the list is the second item, so a reader that stops after the first would refuse the
    // genuine list.
    const QString items = second.publicKey() + QChar(u'\0') + first.publicKey() + QChar(u'\0') + QChar(u'\0');
    const std::vector<std::uint8_t> key = utf16(first.publicKey() + QChar(u'\0'));
    // The REG_BINARY case holds the same bytes as the REG_EXPAND_SZ one and is still refused, so
    // the type counts as well as the contents. In the two cases with an empty variable, the
    // variable decides even where the setting holds a good key.
    const struct {
        const char* name;
        std::optional<std::uint32_t> type; // none: no stored value
        std::vector<std::uint8_t> data;
        const char* environment; // null: unset
        bool genuineImported;
    } cases[] = {
        {"REG_SZ, the key file as minisign wrote it", platform::REG_TYPE_SZ,
         utf16(first.publicKeyFile() + QChar(u'\0')), nullptr, true},
        {"REG_EXPAND_SZ", platform::REG_TYPE_EXPAND_SZ, key, nullptr, true},
        {"REG_MULTI_SZ, one key per item", platform::REG_TYPE_MULTI_SZ, utf16(items), nullptr, true},
        {"REG_MULTI_SZ of an odd number of bytes",
         platform::REG_TYPE_MULTI_SZ,
         {'R', 0, 'W'},
         nullptr,
         false},
        {"REG_BINARY", platform::REG_TYPE_BINARY, key, nullptr, false},
        {"REG_DWORD", platform::REG_TYPE_DWORD, {1, 0, 0, 0}, nullptr, false},
        {"empty REG_SZ", platform::REG_TYPE_SZ, {0, 0}, nullptr, false},
        {"a REG_DWORD of three bytes cannot be read", platform::REG_TYPE_DWORD, {1, 2, 3}, nullptr, false},
        {"an empty variable counts as set", std::nullopt, {}, "", false},
        {"an empty variable does not give way to the setting", platform::REG_TYPE_SZ, key, "", false},
    };
    const auto registry = platform::openCurrentUserRegistry();
    for (const auto& c : cases) {
#ifdef Q_OS_WIN
        // Windows has no empty variable: setting one to nothing removes it.
        if (c.environment && !*c.environment)
            continue;
#endif
        // The genuine list shows whether the stored value gives a usable key. The tampered one has
        // to be refused in every case, which shows that an accepted list was really checked.
        for (const bool tampered : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (tampered ? ", tampered list" : ", genuine list"));
            window.reset();
            registry->deleteKey(u"Software\\Quorvel");
            writeList();
            ASSERT_TRUE(first.sign(listFile));
            if (tampered) {
                QByteArray list = readFile(listFile);
                // Done after signing, so the genuine signature no longer fits the list.
                list[list.indexOf("9.0")] = '8';
                QFile file(listFile);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(list) == list.size());
            }
            // Without a type the setting stays absent, and only the environment can turn signing
            // on.
            if (c.type) {
                auto settings =
                    registry->openKey(SettingsKey.toStdU16String(), platform::RegAccess::Write, true);
                ASSERT_TRUE(settings);
                // The size alone would not single this case out, since the odd REG_MULTI_SZ has
                // three bytes too.
                if (c.data.size() == 3 && *c.type == platform::REG_TYPE_DWORD) {
#ifdef Q_OS_WIN
                    // Windows' registry stores whatever bytes a program gives, whatever the type says; the
                    // program's own writer refuses to, so the test writes past it.
                    const std::wstring path = SettingsKey.toStdWString();
                    HKEY raw = nullptr;
                    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &raw),
                              ERROR_SUCCESS);
                    EXPECT_EQ(RegSetValueExW(raw, L"ListPublicKey", 0, REG_DWORD, c.data.data(),
                                             DWORD(c.data.size())),
                              ERROR_SUCCESS);
                    RegCloseKey(raw);
#else
                    // The hive refuses to write such a value; another writer of the file need not.
                    ASSERT_TRUE(settings->writeDWord(u"ListPublicKey", 0));
                    sqlite3* db = nullptr;
                    ASSERT_EQ(sqlite3_open(qgetenv("QUORVEL_REGISTRY").constData(), &db), SQLITE_OK);
                    // The writeDWord above creates the row that this statement changes. The row is
                    // found by its name in capitals.
                    EXPECT_EQ(
                        sqlite3_exec(db, "UPDATE regvalue SET data = x'010203' WHERE fold = 'LISTPUBLICKEY'",
                                     nullptr, nullptr, nullptr),
                        SQLITE_OK);
                    // An UPDATE that matches no row also reports success, so the count makes sure
                    // that the stored value was really changed.
                    EXPECT_EQ(sqlite3_changes(db), 1);
                    sqlite3_close(db);
#endif
                } else {
                    ASSERT_TRUE(settings->writeRaw(u"ListPublicKey", *c.type, c.data));
                }
            }
            // A null pointer leaves the variable alone, while an empty text sets it to nothing;
            // the two are different cases.
            if (c.environment)
                qputenv("QUORVEL_LIST_PUBLIC_KEY", c.environment);
            openWindow();
            const QString expected = c.genuineImported && !tampered ? Imported : NotSigned;
            EXPECT_EQ(check(), QStringList{expected});
            qunsetenv("QUORVEL_LIST_PUBLIC_KEY");
            // Asked for in every case, also where no key can be read: the stored value alone turns
            // signing on.
            EXPECT_FALSE(statusTexts.filter("Quorvel.txt.minisig").isEmpty()) << "the signature is fetched";
            if (expected == Imported)
                expectImported();
            else
                expectNothingImported();
        }
    }
}

namespace {

// Orbit Converter, new, with the picture cell given and, when digest is not null, an "Icon SHA-256:" column.
void writePictureList(const QString& listFile, const QString& picture, const char* digest) {
    QFile list(listFile);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // A null digest leaves the column out altogether, while an empty one keeps the column with a
    // blank cell. The tests need both, since a list may lack the column or merely the value.
    const QByteArray extraHeader = digest ? " Icon SHA-256: |" : "";
    const QByteArray extraCell = digest ? " " + QByteArray(digest) + " |" : QByteArray();
    list.write("| Application: | Version: | Icon file: | Download file: | Registry key: |" + extraHeader +
               "\r\n| Orbit Converter | 1.0 | " + picture.toUtf8() +
               " | setup/hub_setup.exe | Quorvel\\Orbit\\ |" + extraCell + "\r\n");
}

// The picture the settings hold for the module named, as the program saved it at its end.
std::optional<QByteArray> storedPicture(const QString& name) {
    const auto registry = platform::openCurrentUserRegistry();
    const auto key = registry->openKey(SettingsKey.toStdU16String(), platform::RegAccess::Read);
    if (!key)
        return std::nullopt;
    // Goes through App0Name, App1Name and so on up to App299Name. A number without a value is
    // passed over and does not end the search.
    for (int i = 0; i < 300; ++i) {
        const auto stored = key->readValue(QStringLiteral("App%1Name").arg(i).toStdU16String());
        if (stored && QString::fromStdU16String(stored->text) == name) {
            const auto icon = key->readValue(QStringLiteral("App%1Icon").arg(i).toStdU16String());
            // A module stored without a picture value gives nullopt, which differs from a stored
            // value of no bytes: that gives an empty array.
            if (!icon)
                return std::nullopt;
            // Copies the bytes, so the result stays valid after the registry value is gone.
            return QByteArray(reinterpret_cast<const char*>(icon->data.data()), qsizetype(icon->data.size()));
        }
    }
    return std::nullopt;
}

} // namespace

// A picture costs at most a mebibyte, whatever the server announces or sends, and only the picture's own
// bytes are kept and saved.
TEST_F(SignedListTest, APicturesBytesAreBounded) {
    const QByteArray orbit = readFile(DemoDir + "/pics/orbit.jpg");
    // Fills up with zeros behind the complete picture, so the start of the file is a good JPEG
    // every time and only the size can be a reason to refuse it. size must not be below the
    // picture's own.
    const auto padded = [&orbit](qsizetype size) { return orbit + QByteArray(size - orbit.size(), '\0'); };
    // The limit is 1 << 20, which is 1048576 bytes. 2 << 20 is 2097152 and well over it, (1 << 20)
    // + 1 is 1048577 and over by a single byte, and 900 << 10 is 921600 and within it. The cases
    // without an announced length have to be caught while the bytes arrive.
    const struct {
        const char* name;
        QByteArray file;
        const char* cell;
        bool taken;
    } cases[] = {
        {"announced too large", padded(2 << 20), "pics/big.jpg", false},
        {"too large, with no length announced", padded(2 << 20), "misbehave/no-length/pics/big.jpg", false},
        {"just too large", padded((1 << 20) + 1), "misbehave/no-length/pics/big.jpg", false},
        {"padded after its end marker", padded(900 << 10), "pics/big.jpg", true},
    };
    const auto registry = platform::openCurrentUserRegistry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        registry->deleteKey(u"Software\\Quorvel");
        QFile big(root + "/pics/big.jpg");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.write(c.file) == c.file.size());
        // Closed before the window fetches it, so that the server finds the whole file and not one
        // partly in a buffer.
        big.close();
        writePictureList(listFile, c.cell, nullptr);
        openWindow();
        const QStringList messages = check();
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_EQ(messages.first(), Imported);
        ModuleRecord* added = window->applist().IndexOf("Orbit Converter");
        ASSERT_TRUE(added);
        EXPECT_EQ(added->IconDownloaded(), c.taken);
        // The list is imported either way; a picture that is turned down adds a second message.
        EXPECT_EQ(messages.size(), c.taken ? 1 : 2) << messages.join('|').toStdString();
        // For the file of 921600 bytes the module must hold just the original picture, with the
        // zeros cut off.
        EXPECT_EQ(added->jpegData(), c.taken ? orbit : QByteArray());
        // Destroying the window makes it save, so this has to come before the stored picture is
        // read. The pointer in added must not be used from here on.
        window.reset();
        EXPECT_EQ(storedPicture("Orbit Converter").value_or("<none>"), c.taken ? orbit : QByteArray());
    }
}

// With a key, a new module's picture is fetched only when the signed list names its digest, and taken only
// when the file matches it; lists without the column still read.
TEST_F(SignedListTest, WithAKeyOnlyAPictureTheListVouchesForIsTaken) {
    // The digests are kept in variables because the cases hold only pointers into them.
    const QByteArray orbitDigest =
        QCryptographicHash::hash(readFile(DemoDir + "/pics/orbit.jpg"), QCryptographicHash::Sha256).toHex();
    const QByteArray upperDigest = orbitDigest.toUpper();
    // Has the length of a real SHA-256 digest in hex, so it is refused for not matching and not
    // for its form.
    const QByteArray wrongDigest = QByteArray(64, 'a');
    const struct {
        const char* name;
        bool keyed;
        const char* digest; // null: no such column
        bool fetched;
        bool taken;
    } cases[] = {
        {"no key, no digest column", false, nullptr, true, true},
        {"no key, a wrong digest", false, wrongDigest.constData(), true, false},
        {"key, the picture's digest", true, orbitDigest.constData(), true, true},
        {"key, the digest in capitals", true, upperDigest.constData(), true, true},
        {"key, a wrong digest", true, wrongDigest.constData(), true, false},
        {"key, an empty digest cell", true, "", false, false},
        {"key, no digest column", true, nullptr, false, false},
    };
    const auto registry = platform::openCurrentUserRegistry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        registry->deleteKey(u"Software\\Quorvel");
        writePictureList(listFile, "pics/orbit.jpg", c.digest);
        // Signed in the cases without a key too, so that the key is what sets them apart.
        ASSERT_TRUE(first.sign(listFile));
        if (c.keyed)
            writeSetting("ListPublicKey", first.publicKey());
        openWindow();
        const QStringList messages = check();
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_EQ(messages.first(), Imported);
        ModuleRecord* added = window->applist().IndexOf("Orbit Converter");
        ASSERT_TRUE(added);
        EXPECT_EQ(!statusTexts.filter("orbit.jpg").isEmpty(), c.fetched);
        EXPECT_EQ(added->IconDownloaded(), c.taken);
        // A second message comes only for a picture that was fetched and then turned down. One
        // that the list gives no digest for is left out without a word.
        EXPECT_EQ(messages.size(), c.fetched && !c.taken ? 2 : 1) << messages.join('|').toStdString();
    }
}

// Addresses an unsigned list gave before the key was set are not offered once it is, also after restarts;
// the user's own settings stay as they were.
TEST_F(SignedListTest, WithAKeyOnlyTheLastSignedListsAddressesAreOffered) {
    const QString withheld = "No installer is offered: its address is not from the last signed configuration "
                             "list. \"Check for updates\" fetches that list.";
    // The first run has no key, so both modules get their addresses from an unsigned list.
    writeList();
    openWindow();
    ASSERT_EQ(check(), QStringList{Imported});
    expectImported();
    // A choice of the user's; it has to outlast the arrival of the key and the later restarts.
    window->applist().IndexOf("Orbit Converter")->setHidden(true);
    window.reset();

    // The key arrives with a signed list that names Hub alone.
    writeSetting("ListPublicKey", first.publicKey());
    // With Hub as its only row, the signed list never vouches for Orbit Converter, whose address
    // stays the one from the unsigned list.
    QFile list(listFile);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("| Application: | Version: | Icon file: | Download file: | Registry key: | SHA-256: |\r\n"
               "| Quorvel Hub | 9.0 | | setup/hub_setup.exe | Quorvel\\QuorvelHub\\ | " +
               digest() + " |\r\n");
    // Closed so that the signature covers the complete list.
    list.close();
    ASSERT_TRUE(first.sign(listFile));

    // What to expect of a click on each module: a download offered, or the words for a module without one.
    const auto expectOffer = [&](const char* name, bool offered) {
        SCOPED_TRACE(name);
        ModuleRecord* entry = window->applist().IndexOf(name);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->appstate(), as_notinstalled);
        EXPECT_EQ(entry->downloadpath(), "setup/hub_setup.exe") << "the address itself is kept";
        const QString toolTip = window->appButton(entry)->toolTip();
        EXPECT_EQ(toolTip.contains(withheld), !offered) << toolTip.toStdString();
        fixture.prompts->messages.clear();
        fixture.prompts->questions.clear();
        // The user declines, so an offered installer leads to one question and no download. The
        // same check for an idle queue therefore holds for both outcomes.
        fixture.prompts->answers = {Prompts::Answer::No};
        window->AppButtonClick(entry);
        settle();
        // An offer asks one question and gives no message; a withheld address does the reverse.
        EXPECT_EQ(fixture.prompts->questions.size(), offered ? 1 : 0);
        ASSERT_EQ(fixture.prompts->messages.size(), offered ? 0 : 1);
        if (!offered)
            EXPECT_TRUE(fixture.prompts->messages.first().endsWith("to get the download information."));
        EXPECT_TRUE(idle()) << "nothing was fetched";
    };
    const auto expectModules = [&](bool hubOffered) {
        expectOffer("Quorvel Hub", hubOffered);
        expectOffer("Orbit Converter", false);
        const ModuleRecord* orbit = window->applist().IndexOf("Orbit Converter");
        EXPECT_TRUE(orbit->isHidden()) << "still on the ignore list";
        EXPECT_EQ(orbit->knownversion(), (Tversion{1, 0, 0, 0}));
        EXPECT_TRUE(orbit->IconDownloaded());
    };
    openWindow();
    // Hub's address reads the same before and after the signed list. It is withheld here because
    // of where it came from, not because of its text.
    expectModules(false);
    EXPECT_EQ(check(), QStringList{Imported});
    expectModules(true);
    window.reset();
    openWindow();
    // After another restart Hub is still offered, so the origin of its address is saved along with
    // it.
    expectModules(true);
}

namespace {

// Every top-level window but the main one that is shown, by class, title and text; each is closed at once,
// so that a modal one cannot hold the test.
class WindowWatch : public QObject {
public:
    explicit WindowWatch(const QWidget* main)
        : m_main(main) {
        // A filter on the application sees the events of its widgets wherever they are created, so
        // no window has to be known in advance.
        qApp->installEventFilter(this);
    }
    ~WindowWatch() override { qApp->removeEventFilter(this); }

    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Show events also reach the widgets inside a window; isWindow() keeps those out.
        if (event->type() == QEvent::Show && widget && widget->isWindow() && widget != m_main) {
            const auto* box = qobject_cast<QMessageBox*>(widget);
            seen << QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->windowTitle() +
                        u' ' + (box ? box->text() : QString());
            // Queued because the widget is still handling its Show event. For a modal box the
            // timer fires in the box's own loop, and if the widget is gone by then the call is
            // dropped.
            QTimer::singleShot(0, widget, &QWidget::close);
        }
        // The event goes on to its widget, so watching does not change how the window behaves.
        return false;
    }

private:
    const QWidget* m_main;
};

} // namespace

// The automatic check at start, due, with the program's own message boxes: a signature that does not verify,
// then a list that adds two modules, one of whose pictures is no JPEG. No window opens but the main one; each
// message goes to the status line and the tray icon's tool tip, and the import still counts.
TEST_F(SignedListTest, AQuietCheckOpensNoWindowWhateverItMeets) {
    writeSetting("ListPublicKey", first.publicKey());
    {
        const auto registry = platform::openCurrentUserRegistry();
        auto settings = registry->openKey(SettingsKey.toStdU16String(), platform::RegAccess::Write, true);
        // A last check at 1000 makes the automatic check due. It is also the value that the failed
        // check has to leave in place.
        ASSERT_TRUE(settings && settings->writeDWord(u"AutoCheck", 1) &&
                    settings->writeString(u"LastCheck", u"1000"));
        // Gives Hub an installed version of 1.0, so that the list's 9.0 is an update to announce.
        auto hub = registry->openKey(u"Software\\Quorvel\\QuorvelHub\\", platform::RegAccess::Write, true);
        ASSERT_TRUE(hub && hub->writeString(u"Path", (DemoDir + "/pe/hub.exe").toStdU16String())); // 1.0
    }
    QFile broken(root + "/pics/broken.jpg");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The list will carry the right digest for these bytes, so the file passes that test and fails
    // only because it is no JPEG.
    broken.write(QByteArray("<html><body>This is no picture.</body></html>\n").repeated(40));
    broken.close();
    QFile list(listFile);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // With a key, only pictures the list gives digests for are fetched.
    const auto pictureDigest = [&](const char* file) {
        return QCryptographicHash::hash(readFile(root + "/" + file), QCryptographicHash::Sha256).toHex();
    };
    list.write("| Application: | Version: | Icon file: | Download file: | Registry key: | SHA-256: "
               "| Icon SHA-256: |\r\n"
               "| Quorvel Hub | 9.0 | | setup/hub_setup.exe | Quorvel\\QuorvelHub\\ | " +
               digest() +
               " | |\r\n"
               "| Orbit Converter | 1.0 | pics/orbit.jpg | setup/hub_setup.exe | Quorvel\\Orbit\\ | " +
               digest() + " | " + pictureDigest("pics/orbit.jpg") +
               " |\r\n"
               "| Lumen Broken | 1.0 | pics/broken.jpg | setup/hub_setup.exe | Quorvel\\Lumen\\ | " +
               digest() + " | " + pictureDigest("pics/broken.jpg") + " |\r\n");
    list.close();
    QFile signature(listFile + ".minisig");
    ASSERT_TRUE(signature.open(QIODevice::WriteOnly));
    // Has the four lines of a signature but nothing in them that can be decoded, so the first
    // check fails on the signature while the list is in order.
    signature.write("untrusted comment: not ours\nRWQnot-a-signature\ntrusted comment: x\nnothing\n");
    signature.close();

    qputenv("QUORVEL_SERVER_URL", server->url().toUtf8());
    TForm1Services services = fixture.services();
    // Replaces the recording prompts with those that open real message boxes, since a window that
    // opens by mistake could not be seen otherwise.
    services.prompts = std::make_unique<WidgetPrompts>();
    window = std::make_unique<TForm1>(std::move(services), QStringList{});
    qunsetenv("QUORVEL_SERVER_URL");
    // The watch and the connections are in place before an event loop runs again, so nothing that
    // the automatic check shows can be missed.
    WindowWatch watch(window.get());
    QStringList announced;
    QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                     [this](const QString& text) { statusTexts.append(text); });
    QObject::connect(&window->autoCheck()->notice(), &UpdateNotice::announced, window.get(),
                     [&announced](const QString& text) { announced.append(text); });
    const auto toolTip = [&] { return window->trayIcon()->toolTip(); };

    // start() is not called here: the check is due and begins by itself.
    ASSERT_TRUE(
        waitUntil([&] { return statusTexts.contains("Automatic update check failed: " + NotSigned); }));
    settle(200);
    EXPECT_EQ(watch.seen, QStringList());
    EXPECT_TRUE(toolTip().contains("automatic check failed: ")) << toolTip().toStdString();
    // A refused list does not count as a check, so the time stays and the next automatic check is
    // still due.
    EXPECT_EQ(window->autoCheck()->settings().lastCheck, 1000);
    expectNothingImported();

    // Puts a good signature in place of the broken one. The list itself is unchanged, so only the
    // signature kept it out before.
    ASSERT_TRUE(first.sign(listFile));
    statusTexts.clear();
    window->autoCheck()->quietCheck().start();
    ASSERT_TRUE(waitUntil(
        [&] { return !statusTexts.filter("Could not download new icon file").isEmpty() && idle(); }));
    settle(200);
    EXPECT_EQ(watch.seen, QStringList());
    const QString told =
        "Could not download new icon file " + server->url("pics/broken.jpg") + ". Try again later.";
    EXPECT_EQ(statusTexts.last(), told);
    EXPECT_TRUE(toolTip().contains("automatic check: Could not download new icon file"))
        << toolTip().toStdString();
    // Only one picture is missing; the tool tip must not call the whole check a failure.
    EXPECT_FALSE(toolTip().contains("failed")) << toolTip().toStdString();
    EXPECT_GT(window->autoCheck()->settings().lastCheck, 1000) << "the import counts as a check";
    // Hub alone is installed, so it alone can have an update; the two new modules are not
    // announced. The version 9.0 is shown as 9.
    EXPECT_EQ(announced, QStringList{"Updates available: Quorvel Hub 9"});
    EXPECT_TRUE(window->applist().IndexOf("Orbit Converter")->IconDownloaded());
    EXPECT_FALSE(window->applist().IndexOf("Lumen Broken")->IconDownloaded());
}

TEST_F(SignedListTest, ACheckOfAnUnchangedListIsAnsweredNotModifiedAndShowsTheSame) {
    const QString kept = downloadTempFolder() + "/kept-list"; // where the program keeps it
    for (const bool signedList : {true, false}) {
        SCOPED_TRACE(signedList ? "signed" : "unsigned");
        window.reset();
        platform::openCurrentUserRegistry()->deleteKey(u"Software\\Quorvel");
        // Without this, the second pass could begin with a copy kept by the first and would not
        // fetch its list whole.
        QDir(kept).removeRecursively();
        QFile::remove(listFile + ".minisig");
        writeList();
        if (signedList) {
            writeSetting("ListPublicKey", first.publicKey());
            ASSERT_TRUE(first.sign(listFile));
        }
        // A signed list takes two answers from the server, the list and its signature; an unsigned
        // one takes a single answer.
        const qint64 listBodies = signedList ? 2 : 1;
        openWindow();
        EXPECT_EQ(check(), QStringList{Imported});
        expectImported();
        // Taken after expectImported(), when the picture has arrived, so that its body does not
        // count in the differences below.
        const auto before = server->stats();

        // Nothing changed: every list request is answered 304, and the kept copy shows the same.
        EXPECT_EQ(check(), QStringList{Imported});
        expectImported();
        auto after = server->stats();
        EXPECT_EQ(after.notModified - before.notModified, listBodies);
        EXPECT_EQ(after.bodies - before.bodies, 0) << "no body sent again";
        EXPECT_EQ(after.bytes - before.bytes, 0);

        // The kept list damaged: asked for as if there were none, and the answer is whole.
        QFile body(kept + "/list.body");
        ASSERT_TRUE(body.open(QIODevice::Append));
        // A row that would give Quorvel Scout version 99 if the damaged copy were ever used, which
        // the comparison below would show.
        body.write("| Quorvel Scout | 99 | | setup/hub_setup.exe | Quorvel\\QuorvelScout\\ | |\r\n");
        body.close();
        EXPECT_EQ(check(), QStringList{Imported});
        expectImported();
        EXPECT_NE(window->applist().IndexOf("Quorvel Scout")->knownversion(), (Tversion{99, 0, 0, 0}));
        const auto repaired = server->stats();
        // Compared with the count before the damage: two whole bodies for the signed list, one for
        // the unsigned.
        EXPECT_EQ(repaired.bodies - after.bodies, listBodies)
            << "the list whole, and a list that came whole gets its signature whole";
        EXPECT_EQ(repaired.notModified - after.notModified, 0);
        after = repaired;

        // A list that changed comes whole, with its own signature.
        writeList("9.5");
        if (signedList) {
            // The new text needs a signature of its own; the old one would have the list refused.
            ASSERT_TRUE(first.sign(listFile));
        }
        EXPECT_EQ(check(), QStringList{Imported});
        expectImported("9.5");
        EXPECT_EQ(server->stats().bodies - after.bodies, listBodies);
    }
}

TEST_F(SignedListTest, AListTheToolMadeAndSignedIsImported) {
    const QString key = toolKey();
    // The list imported below can then only be the one that the tool makes.
    QFile::remove(listFile);
    // Each added module gives its name, installer, picture and registry key, parted by bars; Hub
    // leaves the picture empty. Versions and digests are not given, so the tool has to find them
    // in the files.
    ASSERT_EQ(
        publish({"make", "--from", root, "--add", "Quorvel Hub|setup/hub_setup.exe||Quorvel\\QuorvelHub\\",
                 "--add", "Orbit Converter|setup/hub_setup.exe|pics/orbit.jpg|Quorvel\\Orbit\\"}),
        0);
    ASSERT_EQ(publish({"sign", "--key", key, "--expires-in", "30", listFile}), 0);
    openWindow();
    EXPECT_EQ(check(), QStringList{Imported});
    expectImported("1.2"); // the version the installer's resource gives
}

TEST_F(SignedListTest, AnExpiredListIsRefusedAlsoWhenTheServerAnswersNotModified) {
    const QString key = toolKey();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    writeList();
    // Dates the signature ten days back, 10 * 86400 = 864000 seconds, so the short life it is
    // given has already run out. The signature itself is good and the expiry is the only reason to
    // refuse.
    ASSERT_EQ(publish({"sign", "--key", key, "--timestamp", QString::number(now - 10 * 86400), "--expires-in",
                       "1", listFile}),
              0);
    openWindow();
    EXPECT_EQ(check(), QStringList{Expired});
    expectNothingImported();
    EXPECT_EQ(storedTimestamp(), "");

    // A list that expires in a moment is taken, and kept; once it has expired, the kept copy the server
    // confirms is refused as well, and what the list brought stays.
    const qint64 expiry = QDateTime::currentSecsSinceEpoch() + 2;
    // Signs the same list anew with a later timestamp and an expiry two seconds ahead: long enough
    // for one check, short enough to wait for.
    ASSERT_EQ(publish({"sign", "--key", key, "--timestamp", QString::number(now), "--expires",
                       QString::number(expiry), listFile}),
              0);
    EXPECT_EQ(check(), QStringList{Imported});
    expectImported();
    EXPECT_EQ(storedTimestamp(), QString::number(now));
    // The list has to be refused from the second of its expiry on, so waiting until the clock
    // reaches that value is enough.
    EXPECT_TRUE(waitUntil([&] { return QDateTime::currentSecsSinceEpoch() >= expiry; }));
    const auto before = server->stats();
    EXPECT_EQ(check(), QStringList{Expired});
    const auto after = server->stats();
    EXPECT_EQ(after.notModified - before.notModified, 2)
        << "the list and its signature came from the kept copy";
    EXPECT_EQ(after.bodies - before.bodies, 0);
    // The refusal does not undo the earlier import: Hub's version and the new module stay.
    expectImported();
    EXPECT_EQ(storedTimestamp(), QString::number(now));
}
