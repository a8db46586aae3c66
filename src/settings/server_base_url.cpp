#include "server_base_url.h"

#include "util/safe_registry.h"

#include <QUrl>

namespace quorvel {

bool IsServerBaseUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty() &&
           text.endsWith(u'/');
}

QString ServerFileUrl(const QString& serverBaseUrl, const QString& relativeName) {
    return serverBaseUrl + QString(relativeName).replace(u' ', QStringLiteral("%20"));
}

QString ReadServerBaseUrl(TSafeRegistry& reg) {
    const QString fromEnvironment = qEnvironmentVariable("QUORVEL_SERVER_URL");
    if (IsServerBaseUrl(fromEnvironment))
        return fromEnvironment;
    if (reg.OpenKey(QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings\\"), false)) {
        const QString stored = reg.ReadString(QStringLiteral("ServerBaseUrl"), QString());
        reg.CloseKey();
        if (IsServerBaseUrl(stored))
            return stored;
    }
    return QString::fromLatin1(DefaultServerBaseUrl);
}

} // namespace quorvel
