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

QString ServerFileUrl(const QString& serverBaseUrl, const QString& relativeName) {
    return serverBaseUrl + QString(relativeName).replace(u' ', QStringLiteral("%20"));
}

namespace {

QStringList addressesIn(const QStringList& items) {
    QStringList addresses;
    for (const QString& item : items) {
        for (const QString& line : item.split(u'\n')) {
            const QString address = ServerBaseUrlFrom(line.trimmed());
            if (!address.isEmpty() && !addresses.contains(address))
                addresses.append(address);
        }
    }
    return addresses;
}

} // namespace

QStringList ReadServerBaseUrls(TSafeRegistry& reg) {
    const QStringList fromEnvironment = addressesIn({qEnvironmentVariable("QUORVEL_SERVER_URL")});
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (reg.OpenKey(QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings\\"), false)) {
        const QStringList stored = addressesIn(reg.ReadStrings(QStringLiteral("ServerBaseUrl")));
        reg.CloseKey();
        if (!stored.isEmpty())
            return stored;
    }
    return {QString::fromLatin1(DefaultServerBaseUrl)};
}

QString ReadServerBaseUrl(TSafeRegistry& reg) {
    return ReadServerBaseUrls(reg).constFirst();
}

} // namespace quorvel
