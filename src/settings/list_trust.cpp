#include "list_trust.h"

#include "list_key_default.h"

#include "util/safe_registry.h"
#include "util/text.h"

#include <QStringList>

#include <optional>

namespace quorvel {

namespace {

const QString SettingsKey = QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings\\");
const QString KeyValueName = QStringLiteral("ListPublicKey");

ListKeys keysOf(const QString& text) {
    return ListKeys{true, readMinisignPublicKeys(text), {}};
}

// Set, but nothing in it can be trusted: every list is refused, as if signed with no known key.
ListKeys unreadable() {
    return ListKeys{true, {}, {}};
}

// The items of a REG_MULTI_SZ (UTF-16LE, each ended by a NUL, the list by an empty one); nothing when its
// bytes are not such a list.
std::optional<QStringList> multiStringItems(const std::vector<std::uint8_t>& data) {
    if (data.size() % 2 != 0)
        return std::nullopt;
    QString all(qsizetype(data.size() / 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < data.size(); i += 2)
        all[qsizetype(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));
    QStringList items = all.split(QChar(u'\0'));
    while (!items.isEmpty() && items.constLast().isEmpty())
        items.removeLast();
    return items;
}

// Any value of that name counts, whatever its type: a key stored in an unexpected form must not switch
// signing off. Nothing only when there is no such value.
std::optional<ListKeys> storedKeys(TSafeRegistry& reg) {
    const auto key = reg.registry().openKey(SettingsKey.toStdU16String(), platform::RegAccess::Read);
    if (!key)
        return std::nullopt;
    const std::u16string name = KeyValueName.toStdU16String();
    const auto value = key->readValue(name);
    if (!value) {
        for (const std::u16string& present : key->valueNames()) {
            if (sameTextAscii(QString::fromStdU16String(present), KeyValueName))
                return unreadable();
        }
        return std::nullopt;
    }
    switch (value->type) {
    case platform::REG_TYPE_SZ:
    case platform::REG_TYPE_EXPAND_SZ:
        return keysOf(QString::fromStdU16String(value->text));
    case platform::REG_TYPE_MULTI_SZ:
        if (const auto items = multiStringItems(value->data))
            return keysOf(items->join(u'\n'));
        return unreadable();
    default:
        return unreadable();
    }
}

} // namespace

QString DefaultListPublicKey() {
    return QString::fromUtf8(BuildListPublicKey).trimmed();
}

ListKeys ReadListKeys(TSafeRegistry& reg) {
    // Set but empty counts as set: an empty variable is most often a key file that failed to load, and
    // falling back to another key, or to none, would be the opposite of what was meant.
    if (qEnvironmentVariableIsSet("QUORVEL_LIST_PUBLIC_KEY"))
        return keysOf(qEnvironmentVariable("QUORVEL_LIST_PUBLIC_KEY"));
    if (const std::u16string failure = reg.registry().openFailure(); !failure.empty()) {
        ListKeys keys = unreadable();
        keys.unreadable = QString::fromStdU16String(failure);
        return keys;
    }
    if (auto stored = storedKeys(reg))
        return std::move(*stored);
    const QString builtIn = DefaultListPublicKey();
    if (!builtIn.isEmpty())
        return keysOf(builtIn);
    return {};
}

std::int64_t ReadListTimestamp(TSafeRegistry& reg) {
    if (!reg.OpenKey(SettingsKey, false))
        return 0;
    bool ok = false;
    const std::int64_t timestamp = reg.ReadString(QStringLiteral("ListTimestamp"), QString()).toLongLong(&ok);
    reg.CloseKey();
    return ok ? timestamp : 0;
}

bool WriteListTimestamp(platform::Registry& registry, std::int64_t timestamp) {
    TSafeRegistry reg(registry, platform::RegAccess::Write);
    if (!reg.OpenKey(SettingsKey, true))
        return false;
    const bool written = reg.WriteString(QStringLiteral("ListTimestamp"), QString::number(timestamp));
    reg.CloseKey();
    return written;
}

} // namespace quorvel
