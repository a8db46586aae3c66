#include "settings_store.h"

#include "model/appbuttonlist.h"
#include "model/config_list.h"
#include "model/module_record.h"
#include "model/version.h"
#include "util/safe_registry.h"
#include "util/text.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

namespace quorvel {

namespace {

const QString ProgramKey = QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\");
const QString SettingsKey = QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings\\");

const QString AppCountValue = QStringLiteral("AppCount");
const QString ExitingModeValue = QStringLiteral("ExitingMode");
const QString AutoCheckValue = QStringLiteral("AutoCheck");
const QString LastCheckValue = QStringLiteral("LastCheck");
const QString CheckOffsetValue = QStringLiteral("CheckOffset");
const QString RolloutBucketValue = QStringLiteral("RolloutBucket");
constexpr int SecondsPerDay = 24 * 60 * 60;

const std::array<QString, 8> EntrySuffixes = {
    QStringLiteral("Name"),    QStringLiteral("DownloadPath"), QStringLiteral("RegistryKey"),
    QStringLiteral("Version"), QStringLiteral("Visible"),      QStringLiteral("Icon"),
    QStringLiteral("SHA256"),  QStringLiteral("Origin"),
};

QString entryValue(int index, const QString& suffix) {
    return QStringLiteral("App") + QString::number(index) + suffix;
}

// What one saved entry holds. A default-made entry is what reading an index without any value gives.
struct SavedEntry {
    QString name;
    QString downloadPath;
    QString registryKey;
    bool visible = true;
    Tversion version;
    QString sha256;
    InstallerOrigin origin;
    std::optional<QByteArray> icon;
};

// A text longer than a line of the configuration list can hold came from no list: it reads as missing.
QString readText(const TSafeRegistry& reg, int index, const QString& suffix) {
    QString text = reg.ReadString(entryValue(index, suffix), QString());
    return text.size() > MaxListLineLength ? QString() : text;
}

SavedEntry readEntry(const TSafeRegistry& reg, int index) {
    SavedEntry entry;
    entry.name = readText(reg, index, QStringLiteral("Name"));
    entry.downloadPath = readText(reg, index, QStringLiteral("DownloadPath"));
    entry.registryKey = readText(reg, index, QStringLiteral("RegistryKey"));
    entry.visible = reg.ReadBool(entryValue(index, QStringLiteral("Visible")), true);
    entry.version = StrToVersion(readText(reg, index, QStringLiteral("Version")));
    entry.sha256 = readText(reg, index, QStringLiteral("SHA256"));
    // Settings saved before origins were kept cannot say where an address came from: it vouches for nothing.
    const QString origin = readText(reg, index, QStringLiteral("Origin"));
    if (!origin.isEmpty() || !entry.downloadPath.isEmpty() || !entry.sha256.isEmpty())
        entry.origin = InstallerOrigin::fromText(origin);
    std::optional<QByteArray> icon = reg.ReadBinary(entryValue(index, QStringLiteral("Icon")));
    if (icon && !icon->isEmpty())
        entry.icon = std::move(icon);
    return entry;
}

// The entry index a value name belongs to ("App", decimal index without leading zeros, a known suffix).
std::optional<int> entryIndexOf(const QString& valueName) {
    if (valueName.size() < 4 || !sameTextAscii(valueName.left(3), QStringLiteral("App")))
        return std::nullopt;
    qsizetype end = 3;
    while (end < valueName.size() && valueName[end] >= u'0' && valueName[end] <= u'9')
        ++end;
    const QString digits = valueName.mid(3, end - 3);
    if (digits.isEmpty() || (digits.size() > 1 && digits[0] == u'0'))
        return std::nullopt;
    const QString suffix = valueName.mid(end);
    const bool known = std::any_of(EntrySuffixes.begin(), EntrySuffixes.end(),
                                   [&](const QString& s) { return sameTextAscii(s, suffix); });
    if (!known)
        return std::nullopt;
    bool ok = false;
    const int index = digits.toInt(&ok);
    return ok ? std::optional<int>(index) : std::nullopt;
}

// The indices below count that hold at least one value of an entry.
std::set<int> savedEntryIndices(platform::Registry& registry, int count) {
    std::set<int> indices;
    const std::unique_ptr<platform::RegistryKey> key =
        registry.openKey(SettingsKey.toStdU16String(), platform::RegAccess::Read);
    if (!key)
        return indices;
    for (const std::u16string& name : key->valueNames()) {
        const std::optional<int> index = entryIndexOf(QString::fromStdU16String(name));
        if (index && *index < count)
            indices.insert(*index);
    }
    return indices;
}

// The entries 0 to count-1 in order. Indices without any value all read alike, and restoring such an
// entry twice in a row changes nothing, so each run of them is read once: a damaged "AppCount" of two
// thousand million costs no more than the values that really exist.
std::vector<SavedEntry> readEntries(TSafeRegistry& reg, int count) {
    std::vector<SavedEntry> entries;
    if (count <= 0)
        return entries;
    int next = 0;
    for (const int index : savedEntryIndices(reg.registry(), count)) {
        if (index > next)
            entries.emplace_back();
        entries.push_back(readEntry(reg, index));
        next = index + 1;
    }
    if (next < count)
        entries.emplace_back();
    return entries;
}

void restoreEntry(const SavedEntry& entry, Tappbuttonlist& list, const AddUnknownModule& addUnknownModule) {
    ModuleRecord* record = list.IndexOf(entry.name);
    // Saved entries obey the bound a list does, however the hive came to hold more.
    if (!record && addUnknownModule && list.Count() < MaxModuleCount)
        record = addUnknownModule(entry.name);
    if (!record)
        return;
    // A stored picture that does not decode leaves the module's own picture: nothing to tell the user.
    if (entry.icon)
        record->SetDownloadedIcon(*entry.icon);
    record->setsettings(entry.downloadPath, entry.registryKey, entry.version);
    record->setSha256(entry.sha256);
    record->setOrigin(entry.origin);
    record->setHidden(!entry.visible);
}

class SettingsWriter {
public:
    explicit SettingsWriter(TSafeRegistry& reg)
        : m_reg(reg) {}

    void string(const QString& name, const QString& value) { m_ok = m_ok && m_reg.WriteString(name, value); }
    void integer(const QString& name, int value) { m_ok = m_ok && m_reg.WriteInteger(name, value); }
    void binary(const QString& name, const QByteArray& value) {
        m_ok = m_ok && m_reg.WriteBinary(name, value);
    }
    bool ok() const { return m_ok; }

private:
    TSafeRegistry& m_reg;
    bool m_ok = true;
};

void writeEntry(SettingsWriter& out, int index, const ModuleRecord& record) {
    out.string(entryValue(index, QStringLiteral("Name")), record.appname());
    out.string(entryValue(index, QStringLiteral("DownloadPath")), record.downloadpath());
    out.string(entryValue(index, QStringLiteral("RegistryKey")), record.registrykey());
    out.string(entryValue(index, QStringLiteral("Version")), VersionToStr(record.knownversion()));
    // Whether the module is on the ignore list, whatever the window's own visibility (it may be in the
    // tray).
    out.integer(entryValue(index, QStringLiteral("Visible")), record.isHidden() ? 0 : 1);
    const bool hasPicture = record.IconDownloaded() && !record.jpegData().isEmpty();
    out.binary(entryValue(index, QStringLiteral("Icon")), hasPicture ? record.jpegData() : QByteArray());
    out.string(entryValue(index, QStringLiteral("SHA256")), record.sha256());
    out.string(entryValue(index, QStringLiteral("Origin")), record.origin().toText());
}

} // namespace

bool LoadSettings(TSafeRegistry& reg, Tappbuttonlist& list, const AddUnknownModule& addUnknownModule,
                  Texitingmode& exitingmode, AutoCheckSettings* autoCheck) {
    if (!reg.OpenKey(SettingsKey, false))
        return false;
    // Entries beyond the bound are left unread, like the values beyond "AppCount".
    const int count = std::min(reg.ReadInteger(AppCountValue, 0), MaxModuleCount);
    const std::vector<SavedEntry> entries = readEntries(reg, count);
    const int mode = reg.ReadInteger(ExitingModeValue, exitingmode);
    if (mode >= em_dialog && mode <= em_minimize)
        exitingmode = static_cast<Texitingmode>(mode);
    if (autoCheck) {
        autoCheck->enabled = reg.ReadBool(AutoCheckValue, autoCheck->enabled);
        bool ok = false;
        const qint64 last = reg.ReadString(LastCheckValue, QString()).trimmed().toLongLong(&ok);
        autoCheck->lastCheck = ok && last > 0 ? last : 0;
        const int offset = reg.ReadInteger(CheckOffsetValue, -1);
        autoCheck->offset = offset >= 0 && offset < SecondsPerDay ? offset : -1;
        const int bucket = reg.ReadInteger(RolloutBucketValue, -1);
        autoCheck->rolloutBucket = bucket >= 0 && bucket < RolloutBuckets ? bucket : -1;
    }
    // Closed before any module is touched: making or checking a module may use the accessor itself.
    reg.CloseKey();

    for (const SavedEntry& entry : entries)
        restoreEntry(entry, list, addUnknownModule);
    for (const auto& record : list)
        record->setsettings(reg);
    return true;
}

SettingsSaveResult SaveSettings(platform::Registry& registry, const Tappbuttonlist& list,
                                Texitingmode exitingmode, const QString& executablePath,
                                const AutoCheckSettings* autoCheck) {
    const std::unique_ptr<platform::RegistryTransaction> transaction = registry.beginTransaction();
    TSafeRegistry reg(registry, platform::RegAccess::Write);
    SettingsWriter out(reg);
    bool wroteAnything = false;

    if (reg.OpenKey(ProgramKey, true)) {
        // Other programs read it as a path of the system: with backslashes on Windows, as installers write
        // it.
        out.string(QStringLiteral("Path"), QDir::toNativeSeparators(executablePath));
        reg.CloseKey();
        wroteAnything = true;
    }
    if (out.ok() && reg.OpenKey(SettingsKey, true)) {
        out.integer(AppCountValue, list.Count());
        int index = 0;
        for (const auto& record : list) {
            if (!out.ok())
                break;
            writeEntry(out, index++, *record);
        }
        out.integer(ExitingModeValue, exitingmode);
        if (autoCheck) {
            out.integer(AutoCheckValue, autoCheck->enabled ? 1 : 0);
            out.string(LastCheckValue,
                       autoCheck->lastCheck > 0 ? QString::number(autoCheck->lastCheck) : QString());
            if (autoCheck->offset >= 0 && autoCheck->offset < SecondsPerDay)
                out.integer(CheckOffsetValue, int(autoCheck->offset));
            if (autoCheck->rolloutBucket >= 0 && autoCheck->rolloutBucket < RolloutBuckets)
                out.integer(RolloutBucketValue, autoCheck->rolloutBucket);
        }
        reg.CloseKey();
        wroteAnything = true;
    }
    // A failed write drops the whole save (the transaction rolls back when destroyed uncommitted).
    if (out.ok() && wroteAnything && (!transaction || transaction->commit()))
        return {true, {}};
    QString reason = QString::fromStdU16String(registry.lastError());
    if (reason.isEmpty())
        reason = QStringLiteral("The registry refused the settings.");
    return {false, reason};
}

} // namespace quorvel
