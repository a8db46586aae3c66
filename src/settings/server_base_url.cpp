#include "server_base_url.h"

#include "util/safe_registry.h"

#include <QUrl>

namespace quorvel {

QString ServerBaseUrlFrom(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty() ||
        url.hasQuery() || url.hasFragment())
        return {};
    return text.endsWith(u'/') ? text : text + u'/';
}

QString ReadServerBaseUrl(TSafeRegistry& reg) {
    const QString fromEnvironment = ServerBaseUrlFrom(qEnvironmentVariable("QUORVEL_SERVER_URL"));
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (reg.OpenKey(QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings\\"), false)) {
        const QString stored = ServerBaseUrlFrom(reg.ReadString(QStringLiteral("ServerBaseUrl"), QString()));
        reg.CloseKey();
        if (!stored.isEmpty())
            return stored;
    }
    return QString::fromLatin1(DefaultServerBaseUrl);
}

} // namespace quorvel
