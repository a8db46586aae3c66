// The settings read at start from a hive holding anything at all: value names of every entry, any type, any
// length, any "AppCount". One hive in memory serves every input; each input's values are written inside a
// transaction that is rolled back afterwards, so no input costs a file or a fresh database.
#include "model/appbuttonlist.h"
#include "model/catalogue.h"
#include "model/config_list.h"
#include "model/module_record.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "util/safe_registry.h"

#include <QGuiApplication>
#include <QImage>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace quorvel;

namespace {

const std::u16string SettingsKey = u"Software\\Quorvel\\QuorvelUpdater\\Settings\\";
const std::array<QString, 7> Suffixes = {"Name",    "DownloadPath", "RegistryKey", "Version",
                                         "Visible", "Icon",         "SHA256"};

// What lives for the whole run: the application object, the hive and the pictures the modules start with.
struct Harness {
    // QGuiApplication keeps the reference to argc, so the int passed in must outlive this object;
    // a by-value parameter here would leave it dangling.
    Harness(int& argc, char** argv)
        : app(argc, argv) {}
    QGuiApplication app; // first: pictures need it
    std::unique_ptr<platform::Registry> registry;
    QImage picture;
};
// Set once by LLVMFuzzerInitialize and never deleted. Modules and the per-input function
// dereference it without a check, so neither may run before that.
Harness* harness = nullptr;

// The start-up's module list as far as the settings see it: the twelve catalogue modules.
class Modules {
public:
    // Adding in ascending type order is what lets checkBounds find a catalogue module by using its
    // type as the list index.
    Modules() {
        TSafeRegistry reg(*harness->registry, platform::RegAccess::Read);
        for (int t = at_quorvelhub; t < at_unknown; ++t)
            add(reg, Tapptype(t), QString::fromUtf16(KnownApps[t].name));
    }
    // The list takes ownership of the record; the returned pointer is only borrowed and must not
    // be used once this Modules object is gone.
    ModuleRecord* add(TSafeRegistry& reg, Tapptype type, const QString& name) {
        auto record = std::make_unique<ModuleRecord>(type, name, harness->picture);
        record->CheckRegistry(reg);
        return m_list.GetItem(m_list.Add(std::move(record)));
    }
    // The mode starts as em_dialog, so that is the result when LoadSettings leaves it alone.
    // Entries beyond the catalogue come in through the callback, which adds them as at_unknown
    // with the same open registry reader.
    Texitingmode load() {
        TSafeRegistry reg(*harness->registry, platform::RegAccess::Read);
        Texitingmode mode = em_dialog;
        LoadSettings(
            reg, m_list, [&](const QString& name) { return add(reg, at_unknown, name); }, mode);
        return mode;
    }
    const Tappbuttonlist& list() const { return m_list; }

private:
    Tappbuttonlist m_list;
};

// Each round draws at least one byte for the choice of name, so the loop ends when the input is
// used up.
void writeValues(FuzzedDataProvider& input, platform::RegistryKey& key) {
    while (input.remaining_bytes() > 0) {
        // The range is 0 to 8: 0 and 1 pick the two list-wide values, 2 to 8 pick a suffix. A draw
        // of 4 gives Suffixes[2], "RegistryKey".
        const int which = input.ConsumeIntegralInRange<int>(0, int(Suffixes.size()) + 1);
        QString name;
        if (which == 0)
            name = QStringLiteral("AppCount");
        else if (which == 1)
            name = QStringLiteral("ExitingMode");
        else {
            // Small indexes make it likely that several values land on the same entry; the other
            // branch reaches up to 999, where a draw of 1234 becomes 234.
            const std::uint32_t index = input.ConsumeBool()
                                            ? input.ConsumeIntegralInRange<std::uint32_t>(0, 15)
                                            : input.ConsumeIntegral<std::uint32_t>() % 1000;
            name = QStringLiteral("App") + QString::number(index) + Suffixes[which - 2];
        }
        const std::u16string valueName = name.toStdU16String();
        // The kind of value is drawn independently of the name, so "AppCount" may arrive as text
        // or binary and an icon as a number.
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            // Up to twice the line limit in bytes, so plain ASCII text can exceed the length that
            // checkBounds accepts after loading.
            key.writeString(
                valueName,
                QString::fromUtf8(input.ConsumeRandomLengthString(2 * MaxListLineLength)).toStdU16String());
            break;
        case 1:
            key.writeDWord(valueName, input.ConsumeIntegral<std::uint32_t>());
            break;
        case 2:
            key.writeBinary(valueName,
                            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 4096)));
            break;
        default:
            // The type byte and the data are unrelated: a type may come with a length that does
            // not fit it, or with no data.
            key.writeRaw(valueName, input.ConsumeIntegral<std::uint8_t>(),
                         input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 64)));
            break;
        }
    }
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Holds for whatever the hive contained: stored settings may add modules up to the bound, but may
// not rename or reorder the catalogue ones.
void checkBounds(const Tappbuttonlist& list) {
    if (list.Count() > MaxModuleCount)
        fail("more modules than the bound");
    for (int t = at_quorvelhub; t < at_unknown; ++t) {
        if (list.GetItem(t)->appname() != QString::fromUtf16(KnownApps[t].name))
            fail("the catalogue modules moved");
    }
    for (const auto& button : list) {
        if (button->appname().size() > MaxListLineLength ||
            button->downloadpath().size() > MaxListLineLength ||
            button->registrykey().size() > MaxListLineLength || button->sha256().size() > MaxListLineLength)
            fail("a text longer than a list's line");
    }
}

// What a save keeps and the next start restores.
bool sameSettings(const Tappbuttonlist& a, const Tappbuttonlist& b) {
    // Equal counts come first because the loop uses the indexes of a on b as well.
    if (a.Count() != b.Count())
        return false;
    for (int i = 0; i < a.Count(); ++i) {
        const ModuleRecord& x = *a.GetItem(i);
        const ModuleRecord& y = *b.GetItem(i);
        if (x.appname() != y.appname() || x.downloadpath() != y.downloadpath() ||
            x.registrykey() != y.registrykey() || x.knownversion() != y.knownversion() ||
            x.isHidden() != y.isHidden() || x.sha256() != y.sha256() ||
            x.IconDownloaded() != y.IconDownloaded() || x.jpegData() != y.jpegData())
            return false;
    }
    return true;
}

} // namespace

// Both variables must be set before the Harness is built and the registry opened, since the
// platform plugin is chosen in the application's constructor.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUORVEL_REGISTRY", ":memory:");
    harness = new Harness(*argc, *argv);
    harness->registry = platform::openCurrentUserRegistry();
    harness->picture = QImage(128, 128, QImage::Format_RGB32);
    harness->picture.fill(Qt::darkGreen);
    // Done before the first transaction begins, so no input's rollback undoes it, and an
    // unwritable hive stops the run at once.
    if (!harness->registry->openKey(SettingsKey, platform::RegAccess::Write, true))
        fail("the hive in memory cannot be written");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Declared first, hence destroyed last: the written values, the save and both loads all happen
    // inside it.
    const auto transaction = harness->registry->beginTransaction();
    {
        // The inner scope releases the write key before the modules open the hive for reading.
        const auto key = harness->registry->openKey(SettingsKey, platform::RegAccess::Write, true);
        writeValues(input, *key);
    }

    Modules first;
    const Texitingmode mode = first.load();
    if (mode < em_dialog || mode > em_minimize)
        fail("an exit mode out of its range");
    checkBounds(first.list());

    // The round trip compares two loads, not the raw input: loading may drop or change odd values,
    // but what it kept must survive a save.
    if (!SaveSettings(*harness->registry, first.list(), mode, QStringLiteral("/opt/quorvel/quorvel-updater"))
             .saved)
        fail("the settings could not be saved");
    Modules second;
    // The order matters: load() has to fill the second list before sameSettings looks at it, and
    // || guarantees that.
    if (second.load() != mode || !sameSettings(first.list(), second.list()))
        fail("saved settings read back different");
    return 0; // the transaction rolls back: the next input finds the hive empty again
}
