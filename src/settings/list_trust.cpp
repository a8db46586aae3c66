#include "list_trust.h"

#include "list_key_default.h"

#include "util/safe_registry.h"

namespace quorvel {

namespace {

const QString SettingsKey = QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings\\");

ListKeys keysOf(const QString& text) {
    return ListKeys{true, readMinisignPublicKeys(text)};
}

} // namespace

QString DefaultListPublicKey() {
    return QString::fromUtf8(BuildListPublicKey).trimmed();
}

ListKeys ReadListKeys(TSafeRegistry& reg) {
    const QString fromEnvironment = qEnvironmentVariable("QUORVEL_LIST_PUBLIC_KEY").trimmed();
    if (!fromEnvironment.isEmpty())
        return keysOf(fromEnvironment);
    if (reg.OpenKey(SettingsKey, false)) {
        const QString stored = reg.ReadString(QStringLiteral("ListPublicKey"), QString()).trimmed();
        reg.CloseKey();
        if (!stored.isEmpty())
            return keysOf(stored);
    }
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
