/*
 * Drives SaveSettings and LoadSettings against a registry and checks what comes back from good,
 * missing, mistyped, oversized and partly written data. A ProgramRun plays one start of the
 * program: it builds the catalogue, load() applies the saved values to it, and save() writes the
 * list back. Tests put values in place with store() or through an earlier run, then look at the
 * modules of a new run. Saved entries are matched by name against modules already in the list, so
 * the catalogue has to exist before load(). Loops that store their own values delete the settings
 * key first, so that nothing is left from the case before.
 */
#include "settings/settings_store.h"

#include "model/appbuttonlist.h"
#include "model/catalogue.h"
#include "model/config_list.h"
#include "model/module_record.h"
#include "platform/registry.h"
#include "test_support.h"
#include "util/safe_registry.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <variant>

using namespace quorvel;
using quorvel::platform::RegAccess;
using quorvel::platform::Registry;
using quorvel::platform::RegValue;

namespace {

const std::u16string SettingsKey = u"Software\\Quorvel\\QuorvelUpdater\\Settings\\";
// The parent of SettingsKey. It holds the program's own "Path", which a save writes along with the
// settings.
const std::u16string ProgramKey = u"Software\\Quorvel\\QuorvelUpdater\\";
const QString ExecutablePath = QStringLiteral("/opt/quorvel/quorvel-updater");

std::u16string u16(const QString& text) {
    return text.toStdU16String();
}

// One flat colour, so that two pictures can be told apart, or found equal, by comparing whole
// images.
QImage filledPicture(const QColor& colour) {
    QImage image(128, 128, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Prefers the picture from the test data. When that cannot be read or is empty, a picture of the
// same size is encoded on the spot. The result is still empty if the encoding fails too, so a
// caller that depends on it should check.
QByteArray jpegFixture() {
    QByteArray bytes = test::readFile(test::testData(QStringLiteral("jpeg/baseline_200x150.jpg")));
    if (!bytes.isEmpty())
        return bytes;
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// One run of the program as far as the settings see it: the twelve catalogue modules made as the start-up
// makes them, and the two directions of the store.
class ProgramRun {
public:
    // Fills the list in the order of the enumeration, which is also the order of KnownApps. The
    // tests rely on this: at(0), at(at_quorvelhub) and KnownApps[0] all concern the same module,
    // and modules added later start at index 12.
    explicit ProgramRun(Registry& registry)
        : m_registry(registry) {
        TSafeRegistry reg(m_registry, RegAccess::Read);
        for (int t = at_quorvelhub; t < at_unknown; ++t)
            add(reg, Tapptype(t), QString::fromUtf16(KnownApps[t].name));
    }

    // The registry is checked once here, before the module joins the list, so its state is that of
    // the moment of creation. A change made afterwards shows only if something checks again. The
    // list takes over the record; the returned pointer does not own it.
    ModuleRecord* add(TSafeRegistry& reg, Tapptype type, const QString& name) {
        auto record =
            std::make_unique<ModuleRecord>(type, name, type == at_unknown ? genericPicture() : ownPicture());
        record->CheckRegistry(reg);
        return m_list.GetItem(m_list.Add(std::move(record)));
    }

    // The mode goes in as the current setting and comes out as the saved one, or unchanged if
    // nothing valid was saved. The callback is how a saved name that matches no module gets one:
    // it is created as at_unknown, with the generic picture.
    Texitingmode load(Texitingmode mode = em_dialog) {
        TSafeRegistry reg(m_registry, RegAccess::Read);
        LoadSettings(
            reg, m_list, [&](const QString& name) { return add(reg, at_unknown, name); }, mode);
        return mode;
    }

    // A registry given as "through" replaces the run's own for this save alone, which lets a test
    // count writes or make one fail.
    bool save(Texitingmode mode, Registry* through = nullptr) {
        return SaveSettings(through ? *through : m_registry, m_list, mode, ExecutablePath).saved;
    }

    Tappbuttonlist& list() { return m_list; }
    // Dereferences without a check, so the index must be below count(). Tests that look beyond the
    // catalogue assert the count first.
    ModuleRecord& at(int index) { return *m_list.GetItem(index); }
    int count() const { return m_list.Count(); }

    static QImage ownPicture() { return filledPicture(QColor(200, 100, 50)); }
    static QImage genericPicture() { return filledPicture(QColor(120, 120, 120)); }

private:
    // Held by reference: the registry must outlive the run.
    Registry& m_registry;
    Tappbuttonlist m_list;
};

// Gives each test its own home and registry, with helpers that read and write raw values past the
// code under test. The home is declared before the registry, so it is set up before the registry
// is opened and goes away after it.
class SettingsStore : public ::testing::Test {
protected:
    test::ScopedTestHome home;
    std::unique_ptr<Registry> registry = platform::openCurrentUserRegistry();

    // A missing key and a missing value both give nullopt, so a test can ask for a value without
    // knowing whether the key was ever created.
    std::optional<RegValue> value(const std::u16string& key, const QString& name) const {
        const auto opened = registry->openKey(key, RegAccess::Read);
        return opened ? opened->readValue(u16(name)) : std::nullopt;
    }
    std::optional<RegValue> setting(const QString& name) const { return value(SettingsKey, name); }
    QString settingText(const QString& name) const {
        const auto v = setting(name);
        return v && v->type == platform::REG_TYPE_SZ ? QString::fromStdU16String(v->text)
                                                     : QStringLiteral("<none>");
    }
    // The cast to int brings negative numbers back: -1 is stored as 0xFFFFFFFF and reads as -1. A
    // value of another type counts as missing, so comparing it with a number fails.
    std::optional<int> settingInt(const QString& name) const {
        const auto v = setting(name);
        return v && v->type == platform::REG_TYPE_DWORD ? std::optional<int>(int(v->dword)) : std::nullopt;
    }

    using Stored = std::variant<QString, int, QByteArray>;
    // The type held by the variant decides the registry type: QString gives REG_SZ, int a DWORD,
    // QByteArray binary data. Values not named are left alone, so a second call can replace a
    // single value, its type included, in an entry stored before.
    void store(const std::map<QString, Stored>& values) {
        const auto key = registry->openKey(SettingsKey, RegAccess::Write, true);
        ASSERT_TRUE(key);
        for (const auto& [name, stored] : values) {
            bool ok = false;
            if (const auto* text = std::get_if<QString>(&stored))
                ok = key->writeString(u16(name), u16(*text));
            else if (const auto* number = std::get_if<int>(&stored))
                ok = key->writeDWord(u16(name), std::uint32_t(*number));
            else {
                const QByteArray& bytes = std::get<QByteArray>(stored);
                ok = key->writeBinary(u16(name), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            }
            ASSERT_TRUE(ok) << name.toStdString();
        }
    }

    // Every value of the program's two keys, for comparing whole states.
    std::map<std::u16string, std::pair<std::uint32_t, std::vector<std::uint8_t>>> snapshot() const {
        std::map<std::u16string, std::pair<std::uint32_t, std::vector<std::uint8_t>>> all;
        for (const std::u16string& keyPath : {ProgramKey, SettingsKey}) {
            const auto key = registry->openKey(keyPath, RegAccess::Read);
            // A key that does not exist adds nothing, so states from before and after its creation
            // can still be compared.
            if (!key)
                continue;
            for (const std::u16string& name : key->valueNames()) {
                const RegValue v = *key->readValue(name);
                std::vector<std::uint8_t> bytes = v.data;
                // Text and numbers are held in fields of their own, so both are turned into bytes
                // here; otherwise a changed text or number could go unnoticed. A DWORD of 13
                // becomes 0D 00 00 00.
                if (v.type == platform::REG_TYPE_SZ)
                    bytes.assign(reinterpret_cast<const std::uint8_t*>(v.text.data()),
                                 reinterpret_cast<const std::uint8_t*>(v.text.data() + v.text.size()));
                if (v.type == platform::REG_TYPE_DWORD)
                    bytes = {std::uint8_t(v.dword), std::uint8_t(v.dword >> 8), std::uint8_t(v.dword >> 16),
                             std::uint8_t(v.dword >> 24)};
                // The type is kept beside the bytes, so a value rewritten with equal bytes but
                // another type still counts as a change.
                all[keyPath + u"|" + name] = {v.type, bytes};
            }
        }
        return all;
    }

    // A module whose key and executable exist, made after the modules were created: only a re-check of the
    // state can see it.
    void installHubAfterStart() {
        const auto key = registry->openKey(u"Software\\Quorvel\\QuorvelHub\\", RegAccess::Write, true);
        ASSERT_TRUE(key);
        // The test program's own file serves as the hub's executable, since it surely exists while
        // the test runs.
        ASSERT_TRUE(key->writeString(u"Path", u16(QCoreApplication::applicationFilePath())));
    }
};

// The hub is installed between the creation of the modules and the load. Its state staying
// as_notinstalled therefore shows that a load without saved settings checks nothing again. The
// save that follows must write a full entry for each module, even where there is nothing to say.
TEST_F(SettingsStore, FirstRunKeepsTheCatalogueAndSavesIt) {
    ProgramRun first(*registry);
    ASSERT_EQ(first.at(at_quorvelhub).appstate(), as_notinstalled);
    installHubAfterStart();
    EXPECT_EQ(first.load(), em_dialog);
    EXPECT_FALSE(registry->keyExists(SettingsKey)) << "loading must not create the key";
    ASSERT_EQ(first.count(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(first.at(i).isHidden()) << i;
        EXPECT_FALSE(first.at(i).IconDownloaded()) << i;
    }
    EXPECT_EQ(first.at(at_quorvelhub).appstate(), as_notinstalled) << "no saved settings, no re-check";

    ASSERT_TRUE(first.save(em_dialog));
    EXPECT_EQ(settingInt("AppCount"), 12);
    for (int i = 0; i < 12; ++i) {
        const QString prefix = QStringLiteral("App%1").arg(i);
        EXPECT_EQ(settingText(prefix + "Name"), QString::fromUtf16(KnownApps[i].name)) << i;
        EXPECT_EQ(settingText(prefix + "RegistryKey"), QString::fromUtf16(KnownApps[i].registrykey)) << i;
        EXPECT_EQ(settingText(prefix + "DownloadPath"), "") << i;
        EXPECT_EQ(settingText(prefix + "Version"), "0") << i;
        EXPECT_EQ(settingText(prefix + "SHA256"), "") << i;
        EXPECT_EQ(settingInt(prefix + "Visible"), 1)
            << i << ": the button's own flag, not the hidden window's";
        // A module without a downloaded picture gets a binary value of no bytes, not a missing one
        // and not the picture it currently shows.
        const auto icon = setting(prefix + "Icon");
        ASSERT_TRUE(icon) << i;
        EXPECT_EQ(icon->type, platform::REG_TYPE_BINARY) << i;
        EXPECT_TRUE(icon->data.empty()) << i;
    }
    // The entries are numbered from 0, so twelve modules end at App11.
    EXPECT_FALSE(setting("App12Name"));
    EXPECT_EQ(settingInt("ExitingMode"), 0);
    const auto path = value(ProgramKey, "Path");
    ASSERT_TRUE(path);
    EXPECT_EQ(QString::fromStdU16String(path->text), QDir::toNativeSeparators(ExecutablePath));
}

// Three runs share one registry. The first changes modules in different ways and saves, the second
// must find the changes and write back the same bytes, and the third reads the settings after the
// origins have been removed.
TEST_F(SettingsStore, ARunsChangesSurviveARestart) {
    const QByteArray jpeg = jpegFixture();
    ASSERT_FALSE(jpeg.isEmpty());
    {
        ProgramRun first(*registry);
        first.at(0).setsettings("hub/setup.exe", "Quorvel\\QuorvelHub\\", Tversion{1, 2, 0, 0});
        first.at(0).setSha256("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
        first.at(0).setOrigin({InstallerOrigin::SignedList, 1900000000});
        // A module with neither address nor version. Its version is saved as "0" and comes back as
        // NullVersion.
        first.at(1).setsettings("", "Quorvel\\QuorvelScout\\", NullVersion);
        first.at(2).setHidden(true);
        ASSERT_TRUE(first.at(3).SetDownloadedIcon(jpeg));
        // add() needs a reader for its check of the registry, here the one for a module outside
        // the catalogue, which becomes the thirteenth entry, App12.
        TSafeRegistry reg(*registry, RegAccess::Read);
        ModuleRecord* nova = first.add(reg, at_unknown, "Quorvel Nova");
        nova->setsettings("nova/setup.exe", "Quorvel\\Nova\\", {2, 0, 1, 0});
        nova->setOrigin({InstallerOrigin::UnsignedList, 0});
        ASSERT_TRUE(first.save(em_minimize));
    }
    EXPECT_EQ(settingInt("AppCount"), 13);
    // Trailing zero parts are dropped from the saved text, so {1, 2, 0, 0} gives "1.2". A zero
    // between other parts stays: {2, 0, 1, 0} gives "2.0.1".
    EXPECT_EQ(settingText("App0Version"), "1.2");
    EXPECT_EQ(settingText("App1Version"), "0");
    EXPECT_EQ(settingInt("App2Visible"), 0);
    EXPECT_EQ(settingText("App12Name"), "Quorvel Nova");
    EXPECT_EQ(settingText("App12Version"), "2.0.1");
    EXPECT_EQ(settingInt("ExitingMode"), 2);

    // Taken after the first run's save and before the second run starts, so the comparison further
    // down covers a whole load and save.
    const auto before = snapshot();
    {
        ProgramRun second(*registry);
        EXPECT_EQ(second.load(), em_minimize);
        ASSERT_EQ(second.count(), 13);
        EXPECT_EQ(second.at(0).knownversion(), (Tversion{1, 2, 0, 0}));
        EXPECT_EQ(second.at(0).downloadpath(), "hub/setup.exe");
        EXPECT_EQ(second.at(0).sha256(), "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
        EXPECT_EQ(second.at(0).origin(), (InstallerOrigin{InstallerOrigin::SignedList, 1900000000}));
        EXPECT_EQ(second.at(1).origin(), InstallerOrigin{});
        EXPECT_EQ(second.at(1).knownversion(), NullVersion);
        EXPECT_TRUE(second.at(2).isHidden());
        EXPECT_FALSE(second.at(1).isHidden());

        ModuleRecord& pictured = second.at(3);
        EXPECT_TRUE(pictured.IconDownloaded());
        // The bytes as downloaded are kept, not a new encoding of the decoded picture. With a new
        // encoding they could change a little at every save.
        EXPECT_EQ(pictured.jpegData(), jpeg);
        const QImage shown = pictured.Icon();
        EXPECT_EQ(shown.size(), QImage::fromData(jpeg).size());
        // The shown picture is more than the decoded JPEG: its bottom left pixel must be pure
        // yellow. The flat fallback picture of jpegFixture(), filled with (30, 90, 160), has no
        // such colour of its own.
        EXPECT_EQ(QColor(shown.pixel(0, shown.height() - 1)), QColor(255, 255, 0));
        EXPECT_FALSE(second.at(4).IconDownloaded());

        ModuleRecord& nova = second.at(12);
        EXPECT_EQ(nova.appname(), "Quorvel Nova");
        EXPECT_EQ(nova.apptype(), at_unknown);
        EXPECT_EQ(nova.registrykey(), "Quorvel\\Nova\\");
        EXPECT_EQ(nova.knownversion(), (Tversion{2, 0, 1, 0}));
        EXPECT_EQ(nova.appstate(), as_notinstalled) << "re-checked with its restored key";
        EXPECT_EQ(nova.origin(), (InstallerOrigin{InstallerOrigin::UnsignedList, 0}));

        ASSERT_TRUE(second.save(em_minimize));
    }
    EXPECT_EQ(snapshot(), before) << "a restored run writes back exactly what it read";

    // Settings of a version that kept no origins: an address of unknown origin vouches for nothing.
    const auto key = registry->openKey(SettingsKey, RegAccess::Write);
    // Takes away the origin of one module with an address and of one without, because the two fall
    // back differently: App0 to an unsigned list with time 0, App1 to the default origin.
    ASSERT_TRUE(key && key->deleteValue(u"App0Origin") && key->deleteValue(u"App1Origin"));
    ProgramRun third(*registry);
    third.load();
    EXPECT_EQ(third.at(0).origin(), (InstallerOrigin{InstallerOrigin::UnsignedList, 0}));
    EXPECT_EQ(third.at(1).origin(), InstallerOrigin{}) << "no address, nothing to vouch for";
}

// A count of zero or less means that there are no entries, so the values of App0 are passed over
// although they are present. The load still goes on to "ExitingMode" and to the check of the
// modules. INT_MIN is the extreme a loop bound or a subtraction would have to survive.
TEST_F(SettingsStore, AppCountOfNoEntriesStillReadsTheRest) {
    for (const int appCount : {0, -1, -5, INT_MIN}) {
        SCOPED_TRACE(appCount);
        registry->deleteKey(SettingsKey);
        ProgramRun run(*registry);
        installHubAfterStart();
        store({{"AppCount", appCount},
               {"App0Name", QString("Quorvel Hub")},
               {"App0Visible", 0},
               {"App0DownloadPath", QString("hub/setup.exe")},
               {"ExitingMode", 1}});
        EXPECT_EQ(run.load(), em_exit);
        EXPECT_EQ(run.count(), 12);
        EXPECT_FALSE(run.at(0).isHidden());
        EXPECT_EQ(run.at(0).downloadpath(), "");
        EXPECT_EQ(run.at(at_quorvelhub).appstate(), as_uptodate) << "every module is re-checked";
    }
}

// Each entry carries its own download path, "dl" and its index, which shows afterwards which entry
// reached which module.
TEST_F(SettingsStore, SavedNamesFindOrAddModules) {
    struct Case {
        const char* what;
        std::vector<std::optional<QString>> saved; // nothing: the entry has no "Name" value
        std::vector<QString> added;                // names appended after the catalogue, in order
        std::map<QString, QString> downloadPaths;  // name -> the path it ends with (the last entry wins)
    };
    // Names match without regard to case for ASCII letters only: "quorvel HUB" finds "Quorvel
    // Hub", while "Ärger" and "äRGER" stay two modules. An entry without a name counts as one with
    // an empty name. The first such entry adds a module and the second finds it again, so its path
    // ends as "dl1".
    const std::vector<Case> cases = {
        {"other letter case", {QString("quorvel HUB")}, {}, {{"Quorvel Hub", "dl0"}}},
        {"unknown names, in order",
         {QString("Quorvel Nova"), QString("Quorvel Hub"), QString("Quorvel Ember")},
         {"Quorvel Nova", "Quorvel Ember"},
         {{"Quorvel Nova", "dl0"}, {"Quorvel Hub", "dl1"}, {"Quorvel Ember", "dl2"}}},
        {"an unknown name twice",
         {QString("Quorvel Nova"), QString("QUORVEL NOVA")},
         {"Quorvel Nova"},
         {{"Quorvel Nova", "dl1"}}},
        {"non-ASCII letters match exactly only",
         {QString("Quorvel Ärger"), QString("Quorvel äRGER")},
         {"Quorvel Ärger", "Quorvel äRGER"},
         {{"Quorvel Ärger", "dl0"}, {"Quorvel äRGER", "dl1"}}},
        {"missing names", {std::nullopt, std::nullopt}, {""}, {{"", "dl1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registry->deleteKey(SettingsKey);
        std::map<QString, Stored> values{{"AppCount", int(c.saved.size())}};
        for (std::size_t i = 0; i < c.saved.size(); ++i) {
            // Leaves the value out altogether for nullopt, which is not the same as storing an
            // empty name.
            if (c.saved[i])
                values[QStringLiteral("App%1Name").arg(i)] = *c.saved[i];
            values[QStringLiteral("App%1DownloadPath").arg(i)] = QStringLiteral("dl%1").arg(i);
        }
        store(values);
        ProgramRun run(*registry);
        run.load();
        ASSERT_EQ(run.count(), 12 + int(c.added.size()));
        for (std::size_t i = 0; i < c.added.size(); ++i) {
            ModuleRecord& added = run.at(12 + int(i));
            EXPECT_EQ(added.appname(), c.added[i]);
            EXPECT_EQ(added.apptype(), at_unknown);
            // No registry key was saved for these entries, so the check has nowhere to look. The
            // restart test restores a key for its added module and gets as_notinstalled instead.
            EXPECT_EQ(added.appstate(), as_unavailable);
            EXPECT_EQ(added.Icon(), ProgramRun::genericPicture());
        }
        for (const auto& [name, path] : c.downloadPaths) {
            // IndexOf() is used as a pointer to the module here, not as a number, so it has to be
            // checked before it is followed.
            ASSERT_TRUE(run.list().IndexOf(name)) << name.toStdString();
            EXPECT_EQ(run.list().IndexOf(name)->downloadpath(), path) << name.toStdString();
        }
    }
}

// Valid modes are 0 to 2; whatever else is saved leaves the mode that was passed in.
TEST_F(SettingsStore, ExitingModeOnlyFromItsRange) {
    struct Case {
        Texitingmode before;
        std::optional<Stored> saved;
        Texitingmode after;
    };
    // The starting mode is chosen so that a wrong reading shows. 256 cut down to a byte would be
    // 0, and four zero bytes taken for a DWORD would be 0 as well. Both would turn em_exit into
    // em_dialog.
    const std::vector<Case> cases = {
        {em_dialog, 0, em_dialog},
        {em_dialog, 1, em_exit},
        {em_dialog, 2, em_minimize},
        {em_dialog, 3, em_dialog},
        {em_dialog, -1, em_dialog},
        {em_exit, 256, em_exit},
        {em_dialog, QString("1"), em_dialog},
        {em_minimize, std::nullopt, em_minimize},
        {em_exit, QByteArray(4, '\0'), em_exit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.before) << " -> " << int(c.after));
        registry->deleteKey(SettingsKey);
        store({{"AppCount", 0}});
        // Without a saved value the key still exists and holds "AppCount", so this is a missing
        // value and not a first run.
        if (c.saved)
            store({{"ExitingMode", *c.saved}});
        ProgramRun run(*registry);
        EXPECT_EQ(run.load(c.before), c.after);
    }
}

// One value at a time gets the wrong type, or no content, in an entry that is otherwise sound.
// Only that value may fall back to its default; the other expected fields show that its neighbours
// are still read.
TEST_F(SettingsStore, ValuesOfAnotherTypeGiveTheirDefaults) {
    const QByteArray jpeg = jpegFixture();
    struct Case {
        QString name;
        Stored wrong;
        QString downloadPath;
        Tversion version;
        bool hidden;
        bool pictured;
    };
    // The defaults differ from what the sound entry holds, so that falling back can be seen. The
    // entry is hidden, for example, and "App0Visible" saved as the text "0" makes the module
    // visible again. "AppCount" saved as text counts as no entries, so nothing of App0 is applied.
    const std::vector<Case> cases = {
        {"App0Visible", QString("0"), "hub/setup.exe", {1, 5, 0, 0}, false, true},
        {"App0Visible", QByteArray(4, '\0'), "hub/setup.exe", {1, 5, 0, 0}, false, true},
        {"App0Version", 15, "hub/setup.exe", NullVersion, true, true},
        {"App0DownloadPath", 7, "", {1, 5, 0, 0}, true, true},
        {"App0Icon", QString("not a picture"), "hub/setup.exe", {1, 5, 0, 0}, true, false},
        {"App0Icon", QByteArray(), "hub/setup.exe", {1, 5, 0, 0}, true, false},
        {"AppCount", QString("1"), "", NullVersion, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        registry->deleteKey(SettingsKey);
        store({{"AppCount", 1},
               {"App0Name", QString("Quorvel Hub")},
               {"App0DownloadPath", QString("hub/setup.exe")},
               {"App0Version", QString("1.5")},
               {"App0Visible", 0},
               {"App0Icon", jpeg}});
        // Overwrites one value of the entry just stored. The order matters: the other way round
        // the sound value would win and the case would test nothing.
        store({{c.name, c.wrong}});
        ProgramRun run(*registry);
        run.load();
        ASSERT_EQ(run.count(), 12);
        ModuleRecord& hub = run.at(at_quorvelhub);
        EXPECT_EQ(hub.downloadpath(), c.downloadPath);
        EXPECT_EQ(hub.knownversion(), c.version);
        EXPECT_EQ(hub.isHidden(), c.hidden);
        EXPECT_EQ(hub.IconDownloaded(), c.pictured);
    }
}

// Stores one entry with bytes that are no picture, one with a JPEG cut short and one with a whole
// JPEG. This shows that a bad picture costs neither the rest of its own entry nor the entries
// after it.
TEST_F(SettingsStore, APictureThatDoesNotDecodeLeavesTheModulesOwn) {
    QByteArray notJpeg = test::readFile(test::testData(QStringLiteral("jpeg/garbage.bin")));
    // Starts with the bytes that open a JPEG file, so a look at the first bytes alone would take
    // it for a picture. Only decoding can turn it down.
    if (notJpeg.isEmpty())
        notJpeg = QByteArray("\xFF\xD8\xFF\xE0 this is no picture", 24);
    const QByteArray jpeg = jpegFixture();
    store({{"AppCount", 3},
           {"App0Name", QString("Quorvel Hub")},
           {"App0Icon", notJpeg},
           {"App0DownloadPath", QString("hub/setup.exe")},
           {"App1Name", QString("Quorvel Scout")},
           {"App1Icon", jpeg.left(jpeg.size() / 3)},
           {"App1Visible", 0},
           {"App2Name", QString("Quorvel Easel")},
           {"App2Icon", jpeg},
           {"ExitingMode", 1}});
    ProgramRun run(*registry);
    const QImage ownPicture = ProgramRun::ownPicture();
    EXPECT_EQ(run.load(), em_exit);

    ModuleRecord& hub = run.at(0);
    EXPECT_FALSE(hub.IconDownloaded());
    // The bytes that did not decode are dropped as well, so the module does not carry data it
    // cannot show.
    EXPECT_TRUE(hub.jpegData().isEmpty());
    EXPECT_EQ(hub.Icon(), ownPicture);
    EXPECT_EQ(hub.downloadpath(), "hub/setup.exe") << "the rest of the entry is still restored";
    EXPECT_TRUE(run.at(1).isHidden());
    // A decoder may accept a JPEG cut to a third and show the part it has, or refuse it. Both are
    // allowed; only after a refusal must the module's own picture still be there.
    if (!run.at(1).IconDownloaded()) {
        EXPECT_EQ(run.at(1).Icon(), ownPicture);
    }
    EXPECT_TRUE(run.at(2).IconDownloaded()) << "later entries still get their pictures";
}

// At most 256 entries are read, App0 to App255, whatever the count says. "App012Name" must not be
// taken for entry 12, and the names at 256 and 2000000000 lie outside the bound.
TEST_F(SettingsStore, AHugeAppCountReadsOnlyWhatIsThere) {
    store({{"AppCount", INT_MAX},
           {"App0Name", QString("Quorvel Hub")},
           {"App0Visible", 0},
           {"App012Name", QString("Not an entry: leading zero")},
           {"App255Name", QString("Quorvel Last")},
           {"App255DownloadPath", QString("last/setup.exe")},
           {"App256Name", QString("Beyond the bound")},
           {"App2000000000Name", QString("Quorvel Far")},
           {"ExitingMode", 2}});
    ProgramRun run(*registry);
    EXPECT_EQ(run.load(), em_minimize);
    // Twelve from the catalogue, one without a name and "Quorvel Last". The many entries without
    // values share the one nameless module, because the second and later ones find the module that
    // the first one added.
    ASSERT_EQ(run.count(), 14);
    EXPECT_TRUE(run.at(0).isHidden());
    EXPECT_EQ(run.at(12).appname(), "") << "the entries without values stand for a module without a name";
    EXPECT_EQ(run.at(13).appname(), "Quorvel Last");
    EXPECT_EQ(run.at(13).downloadpath(), "last/setup.exe");
}

// However the hive came to hold them, saved settings make no more modules and no longer texts than a list
// may: a hive written by a hostile list, or by hand, cannot slow every start.
TEST_F(SettingsStore, SavedEntriesObeyTheListsBounds) {
    // One character over the limit. App0RegistryKey below has exactly the permitted length and
    // must still be read, so the two mark both sides of the bound.
    const QString tooLong(MaxListLineLength + 1, u'x');
    std::map<QString, Stored> values{{"AppCount", 300},
                                     {"App0Name", QString("Quorvel Hub")},
                                     {"App0DownloadPath", tooLong},
                                     {"App0RegistryKey", QString(MaxListLineLength, u'k')},
                                     {"App1Name", tooLong}};
    // With App0 and App1 this makes 300 entries with a value each, so it is the limit on modules
    // that ends the list and not a lack of names.
    for (int i = 2; i < 300; ++i)
        values[QStringLiteral("App%1Name").arg(i)] = QStringLiteral("Module %1").arg(i);
    store(values);
    ProgramRun run(*registry);
    run.load();
    ASSERT_EQ(run.count(), MaxModuleCount);
    EXPECT_EQ(run.at(0).downloadpath(), "") << "a text longer than a list's line reads as missing";
    EXPECT_EQ(run.at(0).registrykey(), QString(MaxListLineLength, u'k'));
    EXPECT_EQ(run.at(12).appname(), "");
    EXPECT_EQ(run.at(13).appname(), "Module 2");
    // App1's name is too long and reads as missing, so the nameless module takes index 12 and
    // "Module 2" index 13. From there a module's number is its index less 11, which gives
    // MaxModuleCount - 12 for the last index, MaxModuleCount - 1.
    EXPECT_EQ(run.at(MaxModuleCount - 1).appname(), QStringLiteral("Module %1").arg(MaxModuleCount - 12));
}

// The real hive underneath; only a chosen write is made to fail, which the hive itself cannot be told to do.
class FailingRegistry : public Registry {
public:
    // The failing write is counted from 1, so 0 makes none fail and turns the object into a plain
    // counter.
    FailingRegistry(Registry& real, int failingWrite)
        : m_real(real)
        , m_failingWrite(failingWrite) {}

    bool keyExists(std::u16string_view path) const override { return m_real.keyExists(path); }
    // Wraps the keys it hands out, so that writes through different keys run through one count. A
    // key that could not be opened stays null and is not wrapped.
    std::unique_ptr<platform::RegistryKey> openKey(std::u16string_view path, RegAccess access,
                                                   bool create) override {
        auto key = m_real.openKey(path, access, create);
        return key ? std::make_unique<Key>(std::move(key), *this) : nullptr;
    }
    bool deleteKey(std::u16string_view path) override { return m_real.deleteKey(path); }
    // The transaction is the real registry's own. Writes that were let through before the failing
    // one are thus really made, and a rollback has something to undo.
    std::unique_ptr<platform::RegistryTransaction> beginTransaction() override {
        return m_real.beginTransaction();
    }
    std::optional<std::filesystem::path> movedAsideFile() const override { return m_real.movedAsideFile(); }

    int writes() const { return m_writes; }

private:
    // Counts the attempt before comparing, so the first write is number 1. Exactly one write fails
    // and later ones succeed again. A save that ignored the failure would therefore leave a mix of
    // old and new values behind.
    bool allowWrite() { return ++m_writes != m_failingWrite; }

    // Forwards to a real key and asks the owner before a write. It keeps a reference to the owner,
    // so the FailingRegistry must outlive the keys it gives out.
    class Key : public platform::RegistryKey {
    public:
        Key(std::unique_ptr<platform::RegistryKey> real, FailingRegistry& owner)
            : m_real(std::move(real))
            , m_owner(owner) {}
        std::optional<RegValue> readValue(std::u16string_view name) const override {
            return m_real->readValue(name);
        }
        bool writeString(std::u16string_view name, std::u16string_view value) override {
            // The order of the two operands matters: a refused write never reaches the real key.
            return m_owner.allowWrite() && m_real->writeString(name, value);
        }
        bool writeDWord(std::u16string_view name, std::uint32_t value) override {
            return m_owner.allowWrite() && m_real->writeDWord(name, value);
        }
        bool writeBinary(std::u16string_view name, const std::vector<std::uint8_t>& value) override {
            return m_owner.allowWrite() && m_real->writeBinary(name, value);
        }
        bool writeRaw(std::u16string_view name, std::uint32_t type,
                      const std::vector<std::uint8_t>& data) override {
            return m_owner.allowWrite() && m_real->writeRaw(name, type, data);
        }
        // Deleting is passed on without being counted, so the numbers of the failing writes refer
        // to written values alone.
        bool deleteValue(std::u16string_view name) override { return m_real->deleteValue(name); }
        std::vector<std::u16string> subKeyNames() const override { return m_real->subKeyNames(); }
        std::vector<std::u16string> valueNames() const override { return m_real->valueNames(); }

    private:
        std::unique_ptr<platform::RegistryKey> m_real;
        FailingRegistry& m_owner;
    };

    Registry& m_real;
    int m_failingWrite;
    int m_writes = 0;
};

// Saves one state, changes a second run in several places and then lets single writes of its save
// fail. After each failure both keys must hold exactly the first state, with no value of the new
// one.
TEST_F(SettingsStore, AFailedSaveLeavesThePreviousSettingsWhole) {
    {
        ProgramRun first(*registry);
        first.at(0).setsettings("hub/old.exe", "Quorvel\\QuorvelHub\\", {1, 0, 0, 0});
        ASSERT_TRUE(first.save(em_exit));
    }
    const auto previous = snapshot();

    ProgramRun second(*registry);
    second.load();
    second.at(0).setsettings("hub/new.exe", "Quorvel\\QuorvelHub\\", {2, 0, 0, 0});
    second.at(5).setHidden(true);
    TSafeRegistry reg(*registry, RegAccess::Read);
    second.add(reg, at_unknown, "Quorvel Nova");

    FailingRegistry counting(*registry, 0);
    {
        // Counts the writes of a whole save without keeping it.
        auto hold = registry->beginTransaction();
        ASSERT_TRUE(second.save(em_minimize, &counting));
    }
    ASSERT_EQ(snapshot(), previous) << "an enclosing transaction rolled back keeps nothing of the save";
    const int total = counting.writes();
    // One write each for "Path" and "AppCount", eight for each of the 13 modules, and one for
    // "ExitingMode": 107 in all. A value added to an entry changes the 8 here and in the list of
    // failing writes below.
    ASSERT_EQ(total, 1 + 1 + 13 * 8 + 1);

    // The program's path, "AppCount", a value inside an entry, the last value of the last entry,
    // "ExitingMode".
    for (const int failing : {1, 2, 2 + 5 * 8 + 3, total - 1, total}) {
        SCOPED_TRACE(failing);
        // A new wrapper for each pass starts the count at 0 again.
        FailingRegistry failing_registry(*registry, failing);
        EXPECT_FALSE(second.save(em_minimize, &failing_registry));
        EXPECT_EQ(snapshot(), previous);
    }

    // The same run saves once more without the wrapper. This shows that the failed attempts
    // neither spoiled the list in memory nor left anything in the registry that blocks a later
    // save.
    ASSERT_TRUE(second.save(em_minimize));
    EXPECT_EQ(settingText("App0DownloadPath"), "hub/new.exe");
    EXPECT_EQ(settingInt("App5Visible"), 0);
    EXPECT_EQ(settingInt("ExitingMode"), 2);
}

} // namespace

// Follows the three automatic check values through a save, then through loads with values missing
// or out of range. They travel in an optional argument that ProgramRun does not pass on, so
// SaveSettings and LoadSettings are called directly here.
TEST_F(SettingsStore, AutoCheckAndLastCheckRoundTripAndFallBack) {
    ProgramRun first(*registry);
    // 86399 is the last second of a day, 24 * 60 * 60 - 1, and the largest offset that is
    // accepted.
    AutoCheckSettings saved{true, 1765870000, 86399};
    ASSERT_TRUE(SaveSettings(*registry, first.list(), em_dialog, ExecutablePath, &saved).saved);
    EXPECT_EQ(settingInt("AutoCheck"), 1);
    // The time of the last check is stored as text, while the switch and the offset are numbers.
    // The cases below show that the same time stored as a number is not read.
    EXPECT_EQ(settingText("LastCheck"), "1765870000");
    EXPECT_EQ(settingInt("CheckOffset"), 86399);

    // A save that does not speak of them leaves them alone.
    ASSERT_TRUE(first.save(em_exit));
    EXPECT_EQ(settingInt("AutoCheck"), 1);

    struct Case {
        const char* what;
        std::optional<Stored> autoCheck;
        std::optional<Stored> lastCheck;
        AutoCheckSettings expected;
        // Comes last and has a default, so the cases that save no offset can leave it out.
        std::optional<Stored> offset = std::nullopt;
    };
    // An offset from 0 to 86399 is kept; a missing one or one outside that range loads as -1. A
    // saved 0 is therefore a real offset and not a sign of absence. Blanks around the time of the
    // last check are ignored, so " 99 " gives 99, while text that is no number or is negative
    // gives 0.
    const std::vector<Case> cases = {
        {"all saved", 1, QString("1765870000"), {true, 1765870000, 0}, 0},
        {"off", 0, QString("12"), {false, 12, -1}},
        {"nothing saved", std::nullopt, std::nullopt, {false, 0, -1}},
        {"AutoCheck as text", QString("1"), QString(" 99 "), {false, 99, -1}},
        {"LastCheck not a number", 1, QString("yesterday"), {true, 0, -1}},
        {"LastCheck negative", 1, QString("-5"), {true, 0, -1}},
        {"LastCheck as a number", 1, 1765870000, {true, 0, -1}},
        {"CheckOffset the last second of the day", 1, QString("5"), {true, 5, 86399}, 86399},
        {"CheckOffset a day or more: drawn again", 1, QString("5"), {true, 5, -1}, 86400},
        {"CheckOffset negative", 1, QString("5"), {true, 5, -1}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registry->deleteKey(SettingsKey);
        store({{"AppCount", 0}});
        if (c.autoCheck)
            store({{"AutoCheck", *c.autoCheck}});
        if (c.lastCheck)
            store({{"LastCheck", *c.lastCheck}});
        if (c.offset)
            store({{"CheckOffset", *c.offset}});
        ProgramRun run(*registry);
        TSafeRegistry reg(*registry, RegAccess::Read);
        Texitingmode mode = em_dialog;
        AutoCheckSettings loaded;
        // No callback for new modules is needed: with an "AppCount" of 0 no entry is read, so
        // there is no unknown name to add.
        LoadSettings(reg, run.list(), nullptr, mode, &loaded);
        EXPECT_EQ(loaded.enabled, c.expected.enabled);
        EXPECT_EQ(loaded.lastCheck, c.expected.lastCheck);
        EXPECT_EQ(loaded.offset, c.expected.offset);
    }
}
