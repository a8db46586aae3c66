/*
 * Opens the settings key on the caller's registry object, reads one value and closes the key
 * again; a key that cannot be opened reads as unset.
 */
#include "wine_prefix_setting.h"

#include "util/safe_registry.h"

namespace quorvel {

QString ReadWinePrefixSetting(TSafeRegistry& reg) {
    if (!reg.OpenKey(QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings\\"), false))
        return {};
    const QString stored = reg.ReadExpandedString(QStringLiteral("WinePrefix"), QString());
    reg.CloseKey();
    return stored;
}

} // namespace quorvel
