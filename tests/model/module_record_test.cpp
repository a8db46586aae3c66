/*
 * Checks how a module record gets its state, version, caption and picture, when it announces a
 * change, and how the list that owns the records looks them up. The fixture holds the home folder,
 * the registry and the list, and make() puts each record into that list. A registry case runs in a
 * fixed order: a path is written under a key, the record learns its key, CheckRegistry() reads the
 * path and the file's version, and setsettings(reg) then weighs that version against the known
 * one. Cases that need a real PE file skip themselves when no fixture folder was compiled in.
 */
#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "platform/registry.h"
#include "test_support.h"
#include "util/safe_registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace quorvel;
using namespace quorvel::test;

namespace {

QImage solidPicture(QColor colour, QSize size = QSize(128, 128)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class ModuleRecordTest : public ::testing::Test {
protected:
    // Declared first, so it is set up before the registry is opened and torn down only after the
    // list and the registry are gone.
    ScopedTestHome home;
    std::unique_ptr<platform::Registry> registry = platform::openCurrentUserRegistry();
    Tappbuttonlist list;

    // Add() returns an index that GetItem() turns back into a pointer. The list owns the record;
    // the caller only borrows it, so the pointer is good no longer than the list keeps that entry.
    ModuleRecord* make(const QString& name, Tapptype type = at_unknown, QColor colour = QColor(30, 60, 200)) {
        return list.GetItem(list.Add(std::make_unique<ModuleRecord>(type, name, solidPicture(colour))));
    }

    // The key is relative to Software and is created when absent; a second call for the same key
    // replaces its Path, which later steps of a test use. A failed assertion here leaves only this
    // helper, not the calling test.
    void registerPath(const QString& key, const QString& path) {
        auto handle = registry->openKey((QStringLiteral("Software\\") + key).toStdU16String(),
                                        platform::RegAccess::Write, true);
        ASSERT_TRUE(handle);
        ASSERT_TRUE(handle->writeString(u"Path", path.toStdU16String()));
    }

    // An empty result means that no PE fixtures were built. Callers check for it before they use
    // the path and skip the test.
    static QString peFixture(const QString& name) {
#ifdef QUORVEL_PE_FIXTURE_DIR
        return QStringLiteral(QUORVEL_PE_FIXTURE_DIR "/") + name;
#else
        Q_UNUSED(name);
        return {};
#endif
    }
};

} // namespace

TEST(StateDescription, StateAndVersionsInWords) {
    struct Case {
        Tappstate state;
        Tversion installed;
        Tversion available;
        QString text;
    };
    const std::vector<Case> cases = {
        {as_undetermined, {1, 2, 0, 0}, {2, 0, 0, 0}, "checking..."},
        {as_outofdate, {1, 2, 0, 0}, {2, 0, 0, 0}, "out of date: installed 1.2, available 2"},
        {as_uptodate, {2, 1, 0, 3}, {2, 1, 0, 3}, "up to date: installed 2.1.0.3, available 2.1.0.3"},
        {as_installed, {0, 8, 1, 0}, NullVersion, "installed 0.8.1"},
        {as_installed, NullVersion, NullVersion, "installed"},
        {as_notinstalled, NullVersion, {1, 5, 0, 0}, "not installed: available 1.5"},
        {as_notinstalled, NullVersion, NullVersion, "not installed"},
        {as_unavailable, NullVersion, {3, 0, 0, 0}, "not available"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StateDescription(c.state, c.installed, c.available), c.text);
}

TEST_F(ModuleRecordTest, StateFromTheRegistry) {
    const QString pe = peFixture("version_1_2_3_4.exe");
    const QString plain = peFixture("no_version.exe");
    if (pe.isEmpty())
        GTEST_SKIP() << "binutils-mingw-w64 is missing, so the PE fixtures were not made";
    // A path that exists but is a folder has to count as not installed, just like a missing file.
    const QString directory = home.path();
    registerPath("Quorvel\\Missing\\", home.path("nothing-here.exe"));
    registerPath("Quorvel\\Folder\\", directory);
    registerPath("Quorvel\\Plain\\", plain);
    registerPath("Quorvel\\Versioned\\", pe);
    registerPath("Quorvel\\Empty\\", QString());
    // The key exists but holds no Path value, which differs from the Empty key above, whose Path
    // is an empty string. Both end as not installed.
    ASSERT_TRUE(registry->openKey(u"Software\\Quorvel\\NoPath\\", platform::RegAccess::Write, true));

    const struct {
        QString key;
        Tversion known;
        // The state when only the registry and the file have been looked at. A file that exists is
        // as_installed here whatever version is known.
        Tappstate afterCheck;
        Tappstate afterRule;
        // The version joins the caption only when the file carries one, so the Plain rows keep the
        // bare name.
        QString caption;
    } cases[] = {
        {"", NullVersion, as_unavailable, as_unavailable, "M"},
        {"Quorvel\\NotThere\\", NullVersion, as_notinstalled, as_notinstalled, "M"},
        {"Quorvel\\NoPath\\", NullVersion, as_notinstalled, as_notinstalled, "M"},
        {"Quorvel\\Empty\\", NullVersion, as_notinstalled, as_notinstalled, "M"},
        {"Quorvel\\Missing\\", NullVersion, as_notinstalled, as_notinstalled, "M"},
        {"Quorvel\\Folder\\", NullVersion, as_notinstalled, as_notinstalled, "M"},
        {"Quorvel\\Plain\\", Tversion{3, 0, 0, 0}, as_installed, as_outofdate, "M"},
        {"Quorvel\\Plain\\", NullVersion, as_installed, as_uptodate, "M"},
        {"quorvel\\VERSIONED\\", NullVersion, as_installed, as_uptodate, "M v1.2.3.4"},
        {"Quorvel\\Versioned\\", Tversion{1, 10, 0, 0}, as_installed, as_outofdate, "M v1.2.3.4"},
        {"Quorvel\\Versioned\\", Tversion{1, 2, 3, 4}, as_installed, as_uptodate, "M v1.2.3.4"},
        {"Quorvel\\Versioned\\", Tversion{1, 2, 0, 0}, as_installed, as_uptodate, "M v1.2.3.4"},
        {"Quorvel\\Versioned\\", Tversion{1, 2, 3, 5}, as_installed, as_outofdate, "M v1.2.3.4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " known " + VersionToStr(c.known).toStdString());
        // Each row gets a new record, because a record keeps what an earlier check read and could
        // carry a version into the next row's caption.
        ModuleRecord* entry = make("M");
        TSafeRegistry reg(*registry, platform::RegAccess::Read);
        // This overload hands over the key and the known version and must come before the check,
        // which looks under that key.
        entry->setsettings("dl/x.exe", c.key, c.known);
        entry->CheckRegistry(reg);
        EXPECT_EQ(entry->appstate(), c.afterCheck);
        EXPECT_FALSE(reg.HasCurrentKey()) << "the key is closed again";
        entry->setsettings(reg);
        EXPECT_EQ(entry->appstate(), c.afterRule);
        EXPECT_EQ(entry->caption(), c.caption);
    }
}

TEST_F(ModuleRecordTest, CatalogueEntryTakesItsKeyAndReadsItsVersion) {
    const QString pe = peFixture("version_1_2_3_4.exe");
    if (pe.isEmpty())
        GTEST_SKIP() << "no PE fixtures";
    registerPath("Quorvel\\QuorvelHub\\", pe);
    // The type and name given here are enough to supply the key, so no setsettings() call comes
    // before the check. Until that check the state stays undetermined.
    ModuleRecord* hub = make("Quorvel Hub", at_quorvelhub);
    EXPECT_EQ(hub->registrykey(), "Quorvel\\QuorvelHub\\");
    EXPECT_EQ(hub->appstate(), as_undetermined);
    TSafeRegistry reg(*registry, platform::RegAccess::Read);
    hub->CheckRegistry(reg);
    EXPECT_EQ(hub->caption(), "Quorvel Hub v1.2.3.4");
    EXPECT_EQ(hub->exepath(), pe);
    // The extra parentheses keep the preprocessor from splitting the braced version into several
    // macro arguments at its commas.
    EXPECT_EQ(hub->version(), (Tversion{1, 2, 3, 4}));

    // Installers often write the path as REG_EXPAND_SZ; it counts once its references are expanded.
    {
        // Set before the check, since the reference in Path can only be expanded while the
        // variable exists.
        qputenv("QUORVEL_TEST_FIXTURES", QFileInfo(pe).absolutePath().toLocal8Bit());
        auto key = registry->openKey(u"Software\\Quorvel\\QuorvelHub", platform::RegAccess::Write);
        ASSERT_TRUE(key->writeRaw(
            u"Path", platform::REG_TYPE_EXPAND_SZ,
            platform::registryStringBytes(
                (QStringLiteral("%QUORVEL_TEST_FIXTURES%/") + QFileInfo(pe).fileName()).toStdU16String())));
    }
    // A new record, because hub already holds this path and version and would pass even if the
    // expanded value were never read.
    ModuleRecord* expanded = make("Quorvel Hub", at_quorvelhub);
    expanded->CheckRegistry(reg);
    // Removed as soon as the check is done, so that the variable does not reach later tests in the
    // same process.
    qunsetenv("QUORVEL_TEST_FIXTURES");
    EXPECT_EQ(expanded->appstate(), as_installed);
    EXPECT_EQ(expanded->version(), (Tversion{1, 2, 3, 4}));

    // A later check that finds nothing keeps what the earlier one read.
    registerPath("Quorvel\\QuorvelHub\\", home.path("gone.exe"));
    hub->CheckRegistry(reg);
    EXPECT_EQ(hub->appstate(), as_notinstalled);
    EXPECT_EQ(hub->exepath(), pe);
}

TEST_F(ModuleRecordTest, ChangedExecutableIsReadAgain) {
    const QString pe = peFixture("version_1_2_3_4.exe");
    if (pe.isEmpty())
        GTEST_SKIP() << "no PE fixtures";
    const QString exe = home.path("hub.exe");
    // The test rewrites the executable, so it works on a copy and leaves the shared fixture as it
    // is.
    ASSERT_TRUE(QFile::copy(pe, exe));
    registerPath("Quorvel\\QuorvelHub\\", exe);
    ModuleRecord* hub = make("Quorvel Hub", at_quorvelhub);
    TSafeRegistry reg(*registry, platform::RegAccess::Read);
    hub->CheckRegistry(reg);
    ASSERT_EQ(hub->version(), (Tversion{1, 2, 3, 4}));

    // The same size and modification time, as an installer that keeps the files' dates may leave them.
    QByteArray bytes = readFile(exe);
    // The signature 0xFEEF04BD that opens the fixed version information, in little-endian order.
    // indexOf() gives -1 when it is absent, which the next check stops before it is used as an
    // offset.
    const qsizetype info = bytes.indexOf(QByteArray("\xBD\x04\xEF\xFE", 4));
    ASSERT_GT(info, 0);
    bytes[info + 10] = 7; // the high word of the file version's most significant half: 1 -> 7
    QFile file(exe);
    // Taken before the write moves it, so that it can be put back afterwards.
    const QDateTime modified = QFileInfo(exe).lastModified();
    // Puts the rewrite at a later clock time than the first check. That still shows in times which
    // setFileTime() does not restore, such as the change time on Unix.
    QTest::qSleep(20);
    // ReadWrite does not truncate, and the new bytes are as many as the old, so the file keeps its
    // size.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(bytes), bytes.size());
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    hub->CheckRegistry(reg);
    EXPECT_EQ(hub->version(), (Tversion{7, 2, 3, 4}));
}

// The record has no known type, is given no key and never goes through CheckRegistry(); the name
// alone makes it the updater. Its path is that of the running process, here the test program
// itself.
TEST_F(ModuleRecordTest, UpdaterEntryIsFoundByNameInAnyCase) {
    for (const QString& name : {QStringLiteral("Quorvel Updater"), QStringLiteral("qUORVEL uPDATER")}) {
        ModuleRecord* entry = make(name, at_unknown);
        TSafeRegistry reg(*registry, platform::RegAccess::Read);
        entry->setsettings(reg);
        EXPECT_EQ(entry->appstate(), as_uptodate) << name.toStdString();
        EXPECT_EQ(entry->exepath(), QCoreApplication::applicationFilePath());
    }
}

// The button redraws on every change it hears of: a value set again is no change.
TEST_F(ModuleRecordTest, ChangesAreToldOnlyWhenSomethingChanged) {
    ModuleRecord* entry = make("M");
    QSignalSpy changed(entry, &ModuleRecord::changed);
    // The steps share one record and build on each other: a repeated value is only a repeat
    // because the row before it set the same one, so the order matters.
    const struct {
        const char* what;
        std::function<void()> act;
        bool told;
    } steps[] = {
        {"a state", [&] { entry->setAppstate(as_notinstalled); }, true},
        {"the same state", [&] { entry->setAppstate(as_notinstalled); }, false},
        {"the ignore list", [&] { entry->setHidden(true); }, true},
        {"the ignore list again", [&] { entry->setHidden(true); }, false},
        {"a reason to withhold", [&] { entry->setWithheld("no"); }, true},
        {"the same reason", [&] { entry->setWithheld("no"); }, false},
        {"the known version",
         [&] {
             entry->setKnownversion(Tversion{2, 0, 0, 0});
         },
         true},
        {"a digest, which nothing shows", [&] { entry->setSha256("ab"); }, false},
        {"a picture that does not decode", [&] { entry->SetDownloadedIcon("garbage"); }, false},
        {"a picture", [&] { entry->SetDownloadedIcon(readFile(testData("jpeg/baseline_200x150.jpg"))); },
         true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        changed.clear();
        step.act();
        // Only whether a signal came is compared, not how many, so a step may emit more than once.
        EXPECT_EQ(!changed.isEmpty(), step.told);
    }
    EXPECT_EQ(entry->description(), "not installed: available 2");
    EXPECT_EQ(entry->toolTip(), "not installed: available 2\nno");
}

TEST_F(ModuleRecordTest, DownloadedPicture) {
    ModuleRecord* entry = make("M");
    entry->setAppstate(as_uptodate);
    const QByteArray baseline = readFile(testData("jpeg/baseline_200x150.jpg"));
    ASSERT_FALSE(baseline.isEmpty());

    const QString failures[] = {"jpeg/truncated.jpg", "jpeg/garbage.bin", "jpeg/picture_64x64.png"};
    // The cache key identifies the picture's contents, so an equal key after a failed attempt
    // shows that the old icon is still in place.
    const qint64 icon = entry->Icon().cacheKey();
    // A refused picture has to report an error and change nothing: the icon, the downloaded flag
    // and the stored JPEG data stay as they were.
    for (const QString& name : failures) {
        QString error;
        EXPECT_FALSE(entry->SetDownloadedIcon(readFile(testData(name)), &error)) << name.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(entry->Icon().cacheKey(), icon);
        EXPECT_FALSE(entry->IconDownloaded());
        EXPECT_TRUE(entry->jpegData().isEmpty());
    }

    ASSERT_TRUE(entry->SetDownloadedIcon(baseline));
    EXPECT_TRUE(entry->IconDownloaded());
    EXPECT_EQ(entry->jpegData(), baseline) << "kept byte for byte";
    EXPECT_EQ(entry->Icon().size(), QSize(200, 150));
    // Rows run from 0 to 149, so this is the bottom left corner; a picture that lost its last row
    // would fail here.
    EXPECT_EQ(entry->Icon().pixelColor(0, 149), QColor(255, 255, 0)) << "marker pixel";

    for (const char* name :
         {"jpeg/progressive_64x64.jpg", "jpeg/grey_64x64.jpg", "jpeg/cmyk_adobe_64x64.jpg"})
        EXPECT_TRUE(entry->SetDownloadedIcon(readFile(testData(name)))) << name;
}

TEST_F(ModuleRecordTest, ListFindsTheFirstEntryIgnoringAsciiCase) {
    ModuleRecord* first = make("Orbit Converter");
    make("ORBIT converter");
    make(QString::fromUtf16(u"\u00c9clair"));
    // Two entries match this name, and the one added first is returned.
    EXPECT_EQ(list.IndexOf("orbit CONVERTER"), first);
    // Only ASCII letters are folded, so the capital and the small accented letter stay different
    // names.
    EXPECT_EQ(list.IndexOf(QString::fromUtf16(u"\u00e9clair")), nullptr);
    EXPECT_EQ(list.IndexOf("Orbit"), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
    EXPECT_EQ(list.GetItem(list.Count()), nullptr);
    EXPECT_EQ(list.GetItem(0), first);
    // An index equal to the count is out of range: the call is ignored and does not append, so the
    // count stays at 3.
    list.SetItem(list.Count(), std::make_unique<ModuleRecord>(at_unknown, "X", solidPicture(Qt::red)));
    EXPECT_EQ(list.Count(), 3);
    // An index in range replaces the record, so the check below fetches the entry anew instead of
    // using first.
    list.SetItem(0, std::make_unique<ModuleRecord>(at_unknown, "Y", solidPicture(Qt::red)));
    EXPECT_EQ(list.GetItem(0)->appname(), "Y");
}
