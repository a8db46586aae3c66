/*
 * Converts versions between text and four numeric parts, compares them and reads them from
 * executables. Text is split at the dots and each part goes through readInteger, which accepts
 * more notations than plain decimal; StrToVersion then narrows the result to 0..99. The all-zero
 * NullVersion stands for "no version" throughout.
 */
#include "version.h"

#include "platform/file_version.h"
#include "util/fields.h"

#include <optional>

namespace quorvel {

namespace {

// Gives -1 for a character that is no digit in the base: "a" is 10 in base 16 but refused in base
// 10.
int digitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    int value = -1;
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (u >= u'a' && u <= u'f')
        value = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        value = u - u'A' + 10;
    return value < base ? value : -1;
}

// The classic integer reader: leading blanks, a sign, then decimal digits or hexadecimal digits after
// "$", "x" or "0x". Nothing may follow the number; values outside 32 bits are refused.
std::optional<qint64> readInteger(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign or a prefix with no digit after it, such as "-" or "$", is not a number.
    if (i >= n)
        return std::nullopt;
    qint64 value = 0;
    for (; i < n; ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0)
            return std::nullopt;
        value = value * base + d;
        // Tested after every digit, so value stays within 32 bits before the next multiplication
        // and the 64-bit arithmetic cannot overflow however long the text is.
        if (value > 0xFFFFFFFFLL)
            return std::nullopt;
    }
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (base == 10 && value > (negative ? 0x80000000LL : 0x7FFFFFFFLL))
        return std::nullopt;
    // "$FFFFFFFF" is 4294967295 - 4294967296 = -1, which StrToVersion then refuses as negative.
    if (base == 16 && value > 0x7FFFFFFFLL) // a hexadecimal literal past 31 bits reads as negative
        value -= 0x100000000LL;
    return negative ? -value : value;
}

} // namespace

QString VersionToStr(const Tversion& version) {
    QString text = QString::number(version.v1);
    if (version.v2 != 0 || version.v3 != 0 || version.v4 != 0)
        text += u'.' + QString::number(version.v2);
    if (version.v3 != 0 || version.v4 != 0)
        text += u'.' + QString::number(version.v3);
    if (version.v4 != 0)
        text += u'.' + QString::number(version.v4);
    return text;
}

Tversion StrToVersion(const QString& text) {
    Tversion version;
    const int count = CountFields(text, u'.');
    if (count < 1 || count > 4)
        return version;
    quint16* parts[] = {&version.v1, &version.v2, &version.v3, &version.v4};
    for (int i = 1; i <= count; ++i) {
        const std::optional<qint64> value = readInteger(ExtractField(text, i, u'.'));
        if (!value || *value < 0 || *value > 99)
            break;
        *parts[i - 1] = static_cast<quint16>(*value);
    }
    return version;
}

// The first differing part decides, compared as a number: 1.9 is less than 1.10.
bool VersionLess(const Tversion& a, const Tversion& b) {
    if (a.v1 != b.v1)
        return a.v1 < b.v1;
    if (a.v2 != b.v2)
        return a.v2 < b.v2;
    if (a.v3 != b.v3)
        return a.v3 < b.v3;
    return a.v4 < b.v4;
}

bool VersionIsNull(const Tversion& version) {
    return version == NullVersion;
}

Tversion GetFileVersion(const QString& fileName) {
    if (fileName.isEmpty())
        return NullVersion;
    // Parts read from a file are not held to the 0..99 that StrToVersion demands.
    const platform::FileVersion v =
        platform::readFileVersion(std::filesystem::path(fileName.toStdU16String()));
    return Tversion{v.v1, v.v2, v.v3, v.v4};
}

} // namespace quorvel
