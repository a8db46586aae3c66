/*
 * Converts an installer's origin to the text kept in the settings and back, with the unsigned form
 * as the fallback in both directions.
 */
#include "installer_origin.h"

namespace quorvel {

QString InstallerOrigin::toText() const {
    switch (kind) {
    case Catalogue:
        return QStringLiteral("catalogue");
    case SignedList:
        return QStringLiteral("signed %1").arg(timestamp);
    case UnsignedList:
        break;
    }
    return QStringLiteral("unsigned");
}

InstallerOrigin InstallerOrigin::fromText(const QString& text) {
    if (text == QLatin1String("catalogue"))
        return {Catalogue, 0};
    if (text.startsWith(QLatin1String("signed "))) {
        bool ok = false;
        // Skips the 7 characters of "signed "; "signed 12x" fails the conversion and falls through
        // to unsigned.
        const std::int64_t timestamp = text.mid(7).toLongLong(&ok);
        if (ok)
            return {SignedList, timestamp};
    }
    return {UnsignedList, 0};
}

} // namespace quorvel
