#pragma once

#include <QString>
#include <QtGlobal>

namespace quorvel {

struct Tversion {
    quint16 v1 = 0;
    quint16 v2 = 0;
    quint16 v3 = 0;
    quint16 v4 = 0;
    friend bool operator==(const Tversion&, const Tversion&) = default;
};

inline constexpr Tversion NullVersion{};

// Decimal parts joined by "."; trailing zero parts are left out, the first part is always written.
QString VersionToStr(const Tversion& version);
// Up to four "."-separated parts of 0..99; reading stops at the first invalid part, which stays 0 with
// all after it. Five or more parts, or the empty text, give NullVersion.
Tversion StrToVersion(const QString& text);
bool VersionLess(const Tversion& a, const Tversion& b);
bool VersionIsNull(const Tversion& version);
// The numeric file version of an executable; NullVersion when there is none.
Tversion GetFileVersion(const QString& fileName);

} // namespace quorvel
