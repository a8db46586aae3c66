#pragma once

#include <QString>
#include <QStringView>

namespace quorvel {

// Removes the characters with codes up to 32 from both ends (unlike QString::trimmed, which knows Unicode
// blanks but keeps control characters such as NUL or ESC).
QString trimControl(const QString& text);

// Equal when of the same length and the same characters, the letters a-z taken equal to A-Z; every other
// character, non-ASCII letters included, must match exactly.
bool sameTextAscii(QStringView a, QStringView b);
bool sameTextAscii(const QString& a, const QString& b);

// The ASCII letters a-z turned into A-Z; every other character unchanged.
QString upperAscii(const QString& text);

} // namespace quorvel
