#include "ui_test_support.h"

#include "download/download_schedule.h"
#include "download/http_url_grabber.h"
#include "minisign_tool.h"
#include "model/appbutton.h"
#include "model/appbuttonlist.h"
#include "model/list_signature.h"
#include "platform/registry.h"
#include "test_http_server.h"
#include "ui/auto_update_check.h"
#include "ui/quiet_update_check.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString DemoDir = QStringLiteral(QUORVEL_DEMO_DIR);
const QString SettingsKey = QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings\\");

const QString Imported = QStringLiteral("Configuration successfully imported.");
const QString NotSigned =
    QStringLiteral("The configuration list is not signed with the Quorvel key. Nothing was imported.");
const QString Older =
    QStringLiteral("The configuration list is older than the one imported before. Nothing was imported.");
const QString NoChecksum =
    QStringLiteral("The configuration list gives no checksum for this installer. Nothing was downloaded.");

// A server root with a list of our own, two key pairs made by minisign outside it, and the window.
class SignedListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(first.isValid()) << first.errorText().toStdString();
        ASSERT_TRUE(second.isValid()) << second.errorText().toStdString();
        for (const char* dir : {"quorvelupdater", "pics", "setup"})
            QDir().mkpath(root + "/" + dir);
        for (const char* file : {"pics/orbit.jpg", "setup/hub_setup.exe"})
            ASSERT_TRUE(QFile::copy(DemoDir + "/" + file, root + "/" + file));
        server = std::make_unique<TestHttpServer>(root);
        ASSERT_TRUE(server->isRunning()) << server->errorText().toStdString();
    }

    // Hub gets version and download; Orbit Converter is new and brings its picture.
    void writeList(const QString& hubVersion = QStringLiteral("9.0"),
                   const QByteArray& hubDigest = digest()) {
        QFile list(listFile);
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("| Application: | Version: | Icon file: | Download file: | Registry key: | SHA-256: |\r\n"
                   "| Quorvel Hub | " +
                   hubVersion.toLatin1() + " | | setup/hub_setup.exe | Quorvel\\QuorvelHub\\ | " + hubDigest +
                   " |\r\n"
                   "| Orbit Converter | 1.0 | pics/orbit.jpg | setup/hub_setup.exe | Quorvel\\Orbit\\ | " +
                   digest() + " |\r\n");
    }

    static QByteArray digest() {
        return QCryptographicHash::hash(readFile(DemoDir + "/setup/hub_setup.exe"),
                                        QCryptographicHash::Sha256)
            .toHex();
    }

    void writeSetting(const QString& name, const QString& value) {
        const auto registry = platform::openCurrentUserRegistry();
        auto key = registry->openKey(SettingsKey.toStdU16String(), platform::RegAccess::Write, true);
        ASSERT_TRUE(key && key->writeString(name.toStdU16String(), value.toStdU16String()));
    }

    QString storedTimestamp() const {
        const auto registry = platform::openCurrentUserRegistry();
        const auto key = registry->openKey(SettingsKey.toStdU16String(), platform::RegAccess::Read);
        const auto value = key ? key->readValue(u"ListTimestamp") : std::nullopt;
        return value ? QString::fromStdU16String(value->text) : QString();
    }

    void openWindow() {
        qputenv("QUORVEL_SERVER_URL", server->url().toUtf8());
        window = fixture.create();
        qunsetenv("QUORVEL_SERVER_URL");
        statusTexts.clear();
        QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                         [this](const QString& text) { statusTexts.append(text); });
        settle();
    }

    bool idle() const { return window->grabber().Status() == gsStopped && window->schedule().Count() == 0; }

    // Presses "Check for updates" and waits for the verdict and for the queue to run empty.
    QStringList check() {
        fixture.prompts->messages.clear();
        window->UpdateButtonClick();
        EXPECT_TRUE(waitUntil([&] { return !fixture.prompts->messages.isEmpty() && idle(); }));
        return fixture.prompts->messages;
    }

    void expectImported(const QString& hubVersion = QStringLiteral("9.0")) {
        const Tappbuttonlist& list = window->applist();
        EXPECT_EQ(list.IndexOf("Quorvel Hub")->knownversion(), StrToVersion(hubVersion));
        EXPECT_EQ(list.IndexOf("Quorvel Hub")->downloadpath(), "setup/hub_setup.exe");
        ASSERT_TRUE(list.IndexOf("Orbit Converter"));
        EXPECT_TRUE(waitUntil([&] { return list.IndexOf("Orbit Converter")->IconDownloaded() && idle(); }));
    }

    // No module, version, path or picture request came from the refused list.
    void expectNothingImported(const Tversion& hubVersion = NullVersion) {
        const Tappbuttonlist& list = window->applist();
        EXPECT_EQ(list.Count(), 12);
        EXPECT_FALSE(list.IndexOf("Orbit Converter"));
        EXPECT_EQ(list.IndexOf("Quorvel Hub")->knownversion(), hubVersion);
        EXPECT_EQ(list.IndexOf("Quorvel Hub")->downloadpath(),
                  hubVersion == NullVersion ? "" : "setup/hub_setup.exe");
        EXPECT_TRUE(statusTexts.filter("orbit.jpg").isEmpty()) << statusTexts.join('\n').toStdString();
        EXPECT_TRUE(idle());
    }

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

TEST_F(SignedListTest, OnlyAListSignedWithAConfiguredKeyIsImported) {
    enum Spoil { Intact, ListByte, TrustedCommentByte, Malformed };
    using Options = MinisignKeyPair::SignOptions;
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
        window.reset();
        registry->deleteKey(u"Software\\Quorvel"); // a fresh start for every case
        QFile::remove(listFile + ".minisig");
        writeList();
        if (c.signer) {
            ASSERT_TRUE(c.signer->sign(listFile, c.options));
        }
        switch (c.spoil) {
        case Intact:
            break;
        case ListByte: {
            QByteArray list = readFile(listFile);
            list[list.indexOf("9.0")] = '8';
            QFile file(listFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(list) == list.size());
            break;
        }
        case TrustedCommentByte:
        case Malformed: {
            QList<QByteArray> lines = readFile(listFile + ".minisig").split('\n');
            ASSERT_GE(lines.size(), 4);
            if (c.spoil == Malformed) {
                lines[1] = "this is not base64";
            } else {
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
        openWindow();
        EXPECT_EQ(check(), QStringList{c.message});
        qunsetenv("QUORVEL_LIST_PUBLIC_KEY");
        const bool keyed = !c.settingKeys.isEmpty() || !c.environmentKeys.isEmpty();
        EXPECT_EQ(!statusTexts.filter("Quorvel.txt.minisig").isEmpty(), keyed) << "the signature is fetched";
        if (c.message == Imported) {
            expectImported();
            const auto signature = readMinisignSignature(readFile(listFile + ".minisig"));
            EXPECT_EQ(storedTimestamp(), keyed && signature
                                             ? QString::number(*trustedTimestamp(signature->trustedComment))
                                             : "");
        } else {
            expectNothingImported();
            EXPECT_EQ(storedTimestamp(), "");
        }
    }
}

TEST_F(SignedListTest, ListOlderThanTheLastOneAcceptedIsRefusedAfterARestart) {
    writeSetting("ListPublicKey", first.publicKeyFile());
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
    window.reset();

    // A replay of the first list, properly signed, after a restart.
    ASSERT_TRUE(signAt("9.0", "1900000000"));
    openWindow();
    const int modules = window->applist().Count();
    EXPECT_EQ(check(), QStringList{Older});
    EXPECT_EQ(window->applist().Count(), modules);
    EXPECT_EQ(window->applist().IndexOf("Quorvel Hub")->knownversion(), (Tversion{9, 5, 0, 0}));
    EXPECT_EQ(storedTimestamp(), "2000000000");
    EXPECT_TRUE(statusTexts.filter("orbit.jpg").isEmpty());

    // One second older is older.
    ASSERT_TRUE(signAt("9.0", "1999999999"));
    EXPECT_EQ(check(), QStringList{Older});
    EXPECT_EQ(window->applist().IndexOf("Quorvel Hub")->knownversion(), (Tversion{9, 5, 0, 0}));
}

TEST_F(SignedListTest, WithAKeyAnInstallerWithoutChecksumIsNotDownloaded) {
    writeSetting("ListPublicKey", first.publicKey());
    writeList("9.0", "");
    ASSERT_TRUE(first.sign(listFile));
    openWindow();
    ASSERT_EQ(check(), QStringList{Imported});
    expectImported();
    Tappbutton* hub = window->applist().IndexOf("Quorvel Hub");
    ASSERT_EQ(hub->appstate(), as_notinstalled);
    ASSERT_TRUE(hub->sha256().isEmpty());

    fixture.prompts->messages.clear();
    fixture.prompts->answers = {Prompts::Answer::Yes};
    fixture.prompts->fileNames = {home.path("hub.exe")};
    statusTexts.clear();
    window->AppButtonClick(hub);
    settle(200);
    EXPECT_EQ(fixture.prompts->messages, QStringList{NoChecksum});
    EXPECT_EQ(fixture.prompts->questions.size(), 1) << "asked first, as without a key";
    EXPECT_TRUE(idle());
    EXPECT_TRUE(statusTexts.isEmpty()) << "nothing was fetched";
    EXPECT_TRUE(fixture.prompts->saveSuggestions.isEmpty());
    EXPECT_TRUE(fixture.shell->opened.isEmpty());

    // The row with a digest downloads as usual.
    Tappbutton* orbit = window->applist().IndexOf("Orbit Converter");
    fixture.prompts->messages.clear();
    fixture.prompts->answers = {Prompts::Answer::Yes};
    window->AppButtonClick(orbit);
    ASSERT_TRUE(waitUntil([&] { return !fixture.shell->opened.isEmpty() && idle(); }));
    EXPECT_TRUE(fixture.prompts->messages.isEmpty());
    EXPECT_EQ(readFile(home.path("hub.exe")), readFile(DemoDir + "/setup/hub_setup.exe"));
}

TEST_F(SignedListTest, TheAutomaticCheckOfASignedListStaysQuiet) {
    writeSetting("ListPublicKey", first.publicKey());
    writeList();
    ASSERT_TRUE(first.sign(listFile));
    openWindow();
    QuietUpdateCheck& quiet = window->autoCheck()->quietCheck();

    quiet.start();
    ASSERT_TRUE(waitUntil([&] { return !statusTexts.filter("Quorvel.txt.minisig").isEmpty() && idle(); }));
    expectImported();
    settle();
    EXPECT_TRUE(fixture.prompts->messages.isEmpty()) << fixture.prompts->messages.join('|').toStdString();
    EXPECT_GT(window->autoCheck()->settings().lastCheck, 0);
    EXPECT_FALSE(statusTexts.last().startsWith("Automatic update check failed"));

    // The signature gone: refused, said only in the status line.
    QFile::remove(listFile + ".minisig");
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

TEST_F(SignedListTest, ACheckOfAnUnchangedListIsAnsweredNotModifiedAndShowsTheSame) {
    const QString kept = home.path("cache/quorvel/kept-list");
    for (const bool signedList : {true, false}) {
        SCOPED_TRACE(signedList ? "signed" : "unsigned");
        window.reset();
        platform::openCurrentUserRegistry()->deleteKey(u"Software\\Quorvel");
        QDir(kept).removeRecursively();
        QFile::remove(listFile + ".minisig");
        writeList();
        if (signedList) {
            writeSetting("ListPublicKey", first.publicKey());
            ASSERT_TRUE(first.sign(listFile));
        }
        const qint64 listBodies = signedList ? 2 : 1;
        openWindow();
        EXPECT_EQ(check(), QStringList{Imported});
        expectImported();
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
        body.write("| Quorvel Scout | 99 | | setup/hub_setup.exe | Quorvel\\QuorvelScout\\ | |\r\n");
        body.close();
        EXPECT_EQ(check(), QStringList{Imported});
        expectImported();
        EXPECT_NE(window->applist().IndexOf("Quorvel Scout")->knownversion(), (Tversion{99, 0, 0, 0}));
        const auto repaired = server->stats();
        EXPECT_EQ(repaired.bodies - after.bodies, listBodies)
            << "the list whole, and a list that came whole gets its signature whole";
        EXPECT_EQ(repaired.notModified - after.notModified, 0);
        after = repaired;

        // A list that changed comes whole, with its own signature.
        writeList("9.5");
        if (signedList) {
            ASSERT_TRUE(first.sign(listFile));
        }
        EXPECT_EQ(check(), QStringList{Imported});
        expectImported("9.5");
        EXPECT_EQ(server->stats().bodies - after.bodies, listBodies);
    }
}
