/*
 * Turns the bytes of a registry text file into a RegFile and back, and reads key arguments such as
 * HKCU\Software. Reading goes through decode(), a split into lines and Parser::run(), which passes
 * section lines to parseSection() and value lines to parseValue(); hex data may pull in further
 * lines through the shared index m_index. The first bad line ends the parse. Writing goes through
 * the same structures in order, and escaped() and appendHex() produce what quoted() and
 * parseHexValue() read back. Key paths are held without their root, which parseKeyArgument() takes
 * off and displayKey() puts back.
 */
#include "reg_file.h"

#include <QStringDecoder>
#include <QStringList>

namespace quorvel::regtool {

namespace {

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kAnsiHeader = QStringLiteral("REGEDIT4");
const QString kRoot = QStringLiteral("HKEY_CURRENT_USER");

// regedit breaks hex data so that no line runs past 80 columns.
constexpr qsizetype kHexLineLimit = 77;

// Line breaks are written as \n and \r, as regedit does, so that a string stays on its line.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    for (QChar c : text) {
        if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'\r') {
            out += QStringLiteral("\\r");
        } else {
            // The backslash is doubled as well as the quote, because quoted() refuses a backslash
            // that is not followed by a backslash, a quote, n or r. The text C:\a becomes C:\\a.
            if (c == u'\\' || c == u'"')
                out += u'\\';
            out += c;
        }
    }
    return out;
}

// Windows-1252 at 0x80..0x9F; the five bytes the code page leaves undefined map to the C1 control of the
// same number, as Windows maps them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Outside 0x80..0x9F Windows-1252 agrees with Latin-1, so the byte is its own code unit: 0xE9
// stays U+00E9, while 0x80 takes entry 0 of the table, U+20AC.
char16_t fromAnsi(std::uint8_t byte) {
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char16_t(byte);
}

// line comes in holding the name and the hex prefix and grows by one token a byte. A full line is
// closed with a backslash and the next one starts with two spaces, which parseHexValue() trims
// off. With no bytes the prefix is written alone, and the parser reads that as empty data.
void appendHex(QStringList& lines, QString line, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        QString token = QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
        if (i + 1 < bytes.size())
            token += u',';
        // The last byte is exempt from the break: it has no comma and needs no room for a
        // backslash, so after a line of 77 characters it ends at column 79. A prefix that is too
        // long by itself is broken before its first byte.
        if (line.size() + token.size() > kHexLineLimit && i + 1 < bytes.size()) {
            lines << line + u'\\';
            line = QStringLiteral("  ");
        }
        line += token;
    }
    lines << line;
}

// Chooses the written form by type and reads the RegValue member that goes with it: text for the
// two string types, dword for REG_DWORD, data for the others. toValue() fills the same members, so
// the two have to change together.
void appendValue(QStringList& lines, const RegFileValue& entry) {
    const QString name = entry.name.isEmpty() ? QStringLiteral("@") : u'"' + escaped(entry.name) + u'"';
    const auto& value = entry.value;
    switch (value.type) {
    case platform::REG_TYPE_SZ:
        lines << name + QStringLiteral("=\"") + escaped(fromU16(value.text)) + u'"';
        break;
    case platform::REG_TYPE_EXPAND_SZ:
        // An expandable string has no quoted form; it is written as the bytes of its text under
        // type 2, which toValue() turns back into text.
        appendHex(lines, name + QStringLiteral("=hex(2):"), platform::registryStringBytes(value.text));
        break;
    case platform::REG_TYPE_DWORD:
        lines << name + QStringLiteral("=dword:%1").arg(value.dword, 8, 16, QLatin1Char('0'));
        break;
    case platform::REG_TYPE_BINARY:
        appendHex(lines, name + QStringLiteral("=hex:"), value.data);
        break;
    default:
        // The type number goes out in hexadecimal, as parseHexValue() reads it: type 11 is written
        // hex(b):.
        appendHex(lines, name + QStringLiteral("=hex(%1):").arg(value.type, 0, 16), value.data);
        break;
    }
}

// Works through the lines once, front to back. m_index stays on the line being read, also inside
// hex data that runs over several lines. The helpers set m_error and return an empty result or
// false, and run() turns that into the final message with its line number. An instance is good for
// one run, since the index is not reset.
class Parser {
public:
    explicit Parser(QStringList lines)
        : m_lines(std::move(lines)) {}

    RegFileParse run() {
        // Blank lines may come before the header. Input with nothing else leaves header empty and
        // is refused below.
        while (m_index < m_lines.size() && m_lines[m_index].trimmed().isEmpty())
            ++m_index;
        const QString header = m_index < m_lines.size() ? m_lines[m_index].trimmed() : QString();
        m_ansi = header == kAnsiHeader;
        if (header != kHeader && !m_ansi)
            return fail(QStringLiteral("not a registry file: the first line must be \"%1\" or \"%2\"")
                            .arg(kHeader, kAnsiHeader));
        ++m_index;

        RegFile file;
        bool inSection = false;
        // True from a section of another root until the next section line. Values met meanwhile
        // still go through parseValue(), so a malformed one ends the parse even though its result
        // would be dropped.
        bool skipping = false;
        for (; m_index < m_lines.size(); ++m_index) {
            const QString line = m_lines[m_index].trimmed();
            if (line.isEmpty() || line.startsWith(u';'))
                continue;
            if (line.startsWith(u'[')) {
                inSection = true;
                // Other roots do not exist here: their sections are checked like the rest, then left out.
                const QString name = line.mid(1, line.size() - 2);
                // The minus of a deletion is taken off before the root is looked at, so [-HKLM\X]
                // is skipped like [HKLM\X]. A line without its closing bracket is not skipped but
                // goes on to parseSection(), which refuses it.
                skipping = line.endsWith(u']') && isOtherRoot(name.startsWith(u'-') ? name.mid(1) : name);
                if (skipping) {
                    file.skipped << name;
                    continue;
                }
                auto key = parseSection(line);
                if (!key)
                    return fail(m_error);
                file.keys.push_back(std::move(*key));
            } else if (line.startsWith(u'"') || line.startsWith(u'@')) {
                // This test also guards file.keys.back() below: a section that is neither skipped
                // nor refused has pushed a key, and skipping is tested before back() is called.
                if (!inSection)
                    return fail(QStringLiteral("a value before the first [key] line"));
                auto value = parseValue(line);
                if (!value)
                    return fail(m_error);
                // regedit skips the values listed under a key it deletes; so do we.
                if (!skipping && !file.keys.back().remove)
                    file.keys.back().values.push_back(std::move(*value));
            } else {
                return fail(QStringLiteral("unexpected text: %1").arg(line.left(60)));
            }
        }
        return {std::move(file), {}};
    }

private:
    RegFileParse fail(const QString& message) const {
        // m_index counts from 0, people count from 1. For a hex value over several lines this
        // names the line reached, not the one that holds the value's name.
        return {std::nullopt, QStringLiteral("line %1: %2").arg(m_index + 1).arg(message)};
    }

    std::optional<RegFileKey> parseSection(const QString& line) {
        if (!line.endsWith(u']')) {
            m_error = QStringLiteral("a [key] line must end with ]");
            return std::nullopt;
        }
        RegFileKey key;
        // For [-HKCU\A] this leaves -HKCU\A; the minus then sets remove and is cut, so
        // parseKeyArgument() sees HKCU\A.
        QString name = line.mid(1, line.size() - 2);
        if (name.startsWith(u'-')) {
            key.remove = true;
            name.remove(0, 1);
        }
        const KeyArgument parsed = parseKeyArgument(name);
        if (!parsed.path) {
            m_error = parsed.error;
            return std::nullopt;
        }
        // An empty path is the root itself, so [-HKEY_CURRENT_USER] would take everything with it.
        // Without the minus the root is accepted, and the section holds its own values.
        if (key.remove && parsed.path->isEmpty()) {
            m_error = QStringLiteral("refusing to delete the whole %1").arg(kRoot);
            return std::nullopt;
        }
        key.path = *parsed.path;
        return key;
    }

    // A quoted string with \\ and \" escapes starting at text[pos]; pos ends after the closing quote.
    std::optional<QString> quoted(const QString& text, qsizetype& pos) {
        QString out;
        for (++pos; pos < text.size(); ++pos) {
            const QChar c = text[pos];
            if (c == u'"') {
                ++pos;
                return out;
            }
            if (c == u'\\') {
                // At the end of the text next is a null character, which matches none of the four
                // and is refused like an unknown escape.
                const QChar next = pos + 1 < text.size() ? text[pos + 1] : QChar();
                if (next != u'\\' && next != u'"' && next != u'n' && next != u'r') {
                    m_error =
                        QStringLiteral("a backslash in a quoted text must be written \\\\ (or \\\", \\n, "
                                       "\\r)");
                    return std::nullopt;
                }
                // Steps over the escaped character, so the quote in \" is not taken for the
                // closing one.
                ++pos;
                out += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next;
                continue;
            }
            out += text[pos];
        }
        m_error = QStringLiteral("a quoted text has no closing quote");
        return std::nullopt;
    }

    // Reads the name, the equals sign and the data of one trimmed line. The start of the data
    // decides the type: a lone - removes the value, a quote begins a REG_SZ, and dword: and hex
    // are matched in any letter case. Hex data may move m_index on, so the loop in run() resumes
    // after the last line used.
    std::optional<RegFileValue> parseValue(const QString& line) {
        RegFileValue entry;
        qsizetype pos = 0;
        if (line[0] == u'@') {
            pos = 1;
        } else {
            auto name = quoted(line, pos);
            if (!name)
                return std::nullopt;
            // A name written as "" ends up empty, which is the same as @.
            entry.name = *name;
        }
        while (pos < line.size() && line[pos].isSpace())
            ++pos;
        if (pos >= line.size() || line[pos] != u'=') {
            m_error = QStringLiteral("a value name must be followed by =");
            return std::nullopt;
        }
        ++pos;
        while (pos < line.size() && line[pos].isSpace())
            ++pos;
        const QString data = line.mid(pos);

        if (data == u"-") {
            entry.remove = true;
        } else if (data.startsWith(u'"')) {
            qsizetype at = 0;
            auto text = quoted(data, at);
            if (!text)
                return std::nullopt;
            // at stands just past the closing quote, so anything but white space after it is an
            // error, a comment included.
            if (!data.mid(at).trimmed().isEmpty()) {
                m_error = QStringLiteral("unexpected text after the closing quote");
                return std::nullopt;
            }
            entry.value.type = platform::REG_TYPE_SZ;
            entry.value.text = text->toStdU16String();
        } else if (data.startsWith(QStringLiteral("dword:"), Qt::CaseInsensitive)) {
            const QString digits = data.mid(6);
            bool ok = false;
            const uint dword = digits.toUInt(&ok, 16);
            // With base 16 toUInt() takes a plus sign, a 0x prefix and spaces around the number,
            // none of which belong to this format, so they are ruled out by hand. The length is
            // tested too because 000000001 would convert without trouble.
            if (!ok || digits.isEmpty() || digits.size() > 8 || digits.contains(u'+') ||
                digits.contains(u'x') || digits.contains(u'X') || digits.contains(u' ')) {
                m_error = QStringLiteral("dword: needs one to eight hex digits");
                return std::nullopt;
            }
            entry.value.type = platform::REG_TYPE_DWORD;
            entry.value.dword = dword;
        } else if (data.startsWith(QStringLiteral("hex"), Qt::CaseInsensitive)) {
            if (!parseHexValue(data, entry.value))
                return std::nullopt;
        } else {
            m_error = QStringLiteral("unrecognised value data: %1").arg(data.left(40));
            return std::nullopt;
        }
        return entry;
    }

    // Handles hex: and hex(N):, N being the type number in hexadecimal. It gathers the bytes over
    // as many lines as they take and leaves their meaning to toValue(). When it returns false,
    // m_error is set and value is not to be used.
    bool parseHexValue(const QString& data, platform::RegValue& value) {
        std::uint32_t type = platform::REG_TYPE_BINARY;
        qsizetype colon = data.indexOf(u':');
        if (colon < 0) {
            m_error = QStringLiteral("hex data needs a colon");
            return false;
        }
        const QString kind = data.left(colon);
        if (kind.compare(QStringLiteral("hex"), Qt::CaseInsensitive) != 0) {
            // The length test comes first so that kind[3] is in range; the shortest form is hex(0)
            // with six characters. For hex(2) the cut is mid(4, 1), which gives 2.
            bool ok = kind.size() > 5 && kind[3] == u'(' && kind.endsWith(u')');
            const QString number = ok ? kind.mid(4, kind.size() - 5) : QString();
            // If the shape was wrong, number is empty and toUInt() sets ok to false again, so both
            // kinds of failure end in the message below.
            type = number.toUInt(&ok, 16);
            if (!ok || number.isEmpty() || number.size() > 8 || !number.front().isLetterOrNumber()) {
                m_error = QStringLiteral("unrecognised hex type: %1").arg(kind);
                return false;
            }
        }
        // Long hex data continues on the next lines after a trailing backslash. The bytes are read as if the
        // lines were joined and split at the commas, one token at a time: a large value costs its bytes,
        // not a string per byte.
        std::vector<std::uint8_t> bytes;
        // Lives outside the loop over the lines, so a byte whose digits are split between two
        // lines is still put together.
        QString token;
        // Tells hex: with nothing after it, which is a valid empty value, from data that lacks its
        // last byte: 01, ends on an empty token and is refused.
        bool any = false;
        const auto takeToken = [&]() {
            const QString byte = token.trimmed();
            token.clear();
            bool ok = false;
            const uint b = byte.toUInt(&ok, 16);
            if (!ok || byte.isEmpty() || byte.size() > 2 || !byte.front().isLetterOrNumber()) {
                m_error = QStringLiteral("hex data must be two-digit bytes separated by commas");
                return false;
            }
            bytes.push_back(std::uint8_t(b));
            return true;
        };
        QStringView piece = QStringView(data).mid(colon + 1).trimmed();
        for (;;) {
            const bool continued = piece.endsWith(u'\\');
            if (continued)
                piece.chop(1);
            for (const QChar c : piece) {
                any = true;
                if (c != u',')
                    token += c;
                else if (!takeToken())
                    return false;
            }
            if (!continued)
                break;
            // Tested before m_index moves, so the error names the line with the backslash. A blank
            // line does not count as a continuation.
            if (m_index + 1 >= m_lines.size() || m_lines[m_index + 1].trimmed().isEmpty()) {
                m_error = QStringLiteral("hex data ends with a continuation backslash but no line follows");
                return false;
            }
            piece = QStringView(m_lines[++m_index]).trimmed();
        }
        // No comma follows the last byte, so it is still waiting in token.
        if (any && !takeToken())
            return false;
        return toValue(type, std::move(bytes), value);
    }

    // Stores the bytes in the RegValue member that belongs to the type. The length is checked for
    // the types that are decoded here; the others keep their bytes as they came.
    bool toValue(std::uint32_t type, std::vector<std::uint8_t> bytes, platform::RegValue& value) {
        value.type = type;
        // A REGEDIT4 file holds expandable and multiple texts in the ANSI code page, a byte a character.
        if (m_ansi && (type == platform::REG_TYPE_EXPAND_SZ || type == platform::REG_TYPE_MULTI_SZ)) {
            std::vector<std::uint8_t> wide;
            wide.reserve(bytes.size() * 2);
            for (std::uint8_t b : bytes) {
                const char16_t c = fromAnsi(b);
                // Low byte first, so that the code below sees the UTF-16LE layout of a 5.00 file:
                // the single byte 0x80 becomes AC 20.
                wide.push_back(std::uint8_t(c & 0xFF));
                wide.push_back(std::uint8_t(c >> 8));
            }
            bytes = std::move(wide);
        }
        switch (type) {
        case platform::REG_TYPE_SZ:
        case platform::REG_TYPE_EXPAND_SZ:
            if (bytes.size() % 2 != 0) {
                m_error = QStringLiteral("hex(%1) text needs an even number of bytes").arg(type);
                return false;
            }
            // The low byte comes first, so 41 00 is A. Reading stops at the first NUL, which keeps
            // the terminator out of text; data without one is taken to its end.
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                const auto c = char16_t(bytes[i] | (bytes[i + 1] << 8));
                if (c == 0)
                    break;
                value.text += c;
            }
            return true;
        case platform::REG_TYPE_DWORD:
            if (bytes.size() != 4) {
                m_error = QStringLiteral("hex(4) needs exactly four bytes");
                return false;
            }
            // Least significant byte first: 1f,00,00,00 gives 31. The bytes are widened to 32
            // unsigned bits before the shift, since a shift by 24 could overflow the int they
            // would otherwise be promoted to.
            value.dword = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                          std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
            return true;
        default:
            value.data = std::move(bytes);
            return true;
        }
    }

    QStringList m_lines;
    qsizetype m_index = 0;
    QString m_error;
    bool m_ansi = false;
};

// Picks the encoding from the first bytes: the UTF-16LE mark, then the REGEDIT4 header, then UTF-8
// for anything else. The header has to be tried before UTF-8, because ANSI text with accented
// letters is as a rule not valid UTF-8 and would be refused.
std::optional<QString> decode(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE")) {
        if (bytes.size() % 2 != 0)
            return std::nullopt;
        QString text;
        text.reserve(bytes.size() / 2 - 1);
        // Unpaired surrogates are kept as they are: they are legitimate registry text.
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
            text += QChar(char16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8)));
        return text;
    }
    if (bytes.trimmed().startsWith(kAnsiHeader.toLatin1())) {
        QString text;
        text.reserve(bytes.size());
        for (char c : bytes)
            text += QChar(fromAnsi(std::uint8_t(c)));
        return text;
    }
    const QByteArray utf8 = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    // Stateless, so a sequence cut off at the end of the file counts as an error instead of being
    // held back for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type is spelled out because decode() returns a proxy that converts when it is assigned
    // to a QString; hasError() has nothing to tell before that.
    QString text = decoder.decode(utf8);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

RegFileParse parseRegFile(QByteArray bytes) {
    // Each form is let go once the next is made: the file, its text, its lines.
    QStringList lines;
    {
        auto text = decode(bytes);
        bytes = QByteArray();
        if (!text)
            return {
                std::nullopt,
                QStringLiteral(
                    "the file is neither UTF-16LE with a byte-order mark, nor UTF-8, nor a REGEDIT4 file")};
        lines = text->split(u'\n');
    }
    // The split at \n leaves the \r of a CRLF pair behind. Files with bare \n line ends work as
    // well.
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return Parser(std::move(lines)).run();
}

// Keys and values go out in the order they are held, with a blank line after each key.
// file.skipped is not written.
QByteArray formatRegFile(const RegFile& file) {
    QStringList lines{kHeader, QString()};
    for (const RegFileKey& key : file.keys) {
        lines << u'[' + QString(key.remove ? QStringLiteral("-") : QString()) + displayKey(key.path) + u']';
        for (const RegFileValue& value : key.values) {
            if (value.remove)
                lines << (value.name.isEmpty() ? QStringLiteral("@") : u'"' + escaped(value.name) + u'"') +
                             QStringLiteral("=-");
            else
                appendValue(lines, value);
        }
        lines << QString();
    }
    const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Looks at the part before the first backslash, so hklm and HKLM\Software both give true. A name
// that is no root at all gives false.
bool isOtherRoot(const QString& key) {
    static const QStringList others = {
        QStringLiteral("HKLM"), QStringLiteral("HKEY_LOCAL_MACHINE"),
        QStringLiteral("HKCR"), QStringLiteral("HKEY_CLASSES_ROOT"),
        QStringLiteral("HKU"),  QStringLiteral("HKEY_USERS"),
        QStringLiteral("HKCC"), QStringLiteral("HKEY_CURRENT_CONFIG"),
    };
    const qsizetype sep = key.indexOf(u'\\');
    return others.contains(key.left(sep < 0 ? key.size() : sep).trimmed(), Qt::CaseInsensitive);
}

// Splits at the first backslash: HKCU\Software\A gives the path Software\A, and a bare HKCU gives
// an empty path, the root. Either path or error is filled in. The path keeps its letter case and
// spaces.
KeyArgument parseKeyArgument(const QString& key) {
    const qsizetype sep = key.indexOf(u'\\');
    const QString root = key.left(sep < 0 ? key.size() : sep).trimmed();
    QString path = sep < 0 ? QString() : key.mid(sep + 1);
    // Two leading backslashes introduce the name of another machine. They are tested before the
    // root, which is empty in that case and would lead to a misleading message.
    if (key.startsWith(QStringLiteral("\\\\")))
        return {std::nullopt, QStringLiteral("remote registries are not supported: %1").arg(key)};
    if (root.compare(QStringLiteral("HKCU"), Qt::CaseInsensitive) != 0 &&
        root.compare(kRoot, Qt::CaseInsensitive) != 0) {
        if (isOtherRoot(root))
            return {std::nullopt,
                    QStringLiteral("only HKEY_CURRENT_USER (HKCU) is available; %1 is not").arg(root)};
        return {std::nullopt,
                QStringLiteral("the key must begin with HKCU\\ or HKEY_CURRENT_USER\\: %1").arg(key)};
    }
    // One trailing separator is allowed, as reg.exe allows it; two make an empty part.
    if (path.endsWith(u'\\'))
        path.chop(1);
    if (path.startsWith(u'\\') || path.endsWith(u'\\') || path.contains(QStringLiteral("\\\\")))
        return {std::nullopt, QStringLiteral("the key has an empty part: %1").arg(key)};
    return {path, {}};
}

QString displayKey(const QString& path) {
    return path.isEmpty() ? kRoot : kRoot + u'\\' + path;
}

// The view borrows the string's memory, so the string must outlive it unchanged. Pass the result
// straight into a call rather than keeping it.
std::u16string_view u16(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())};
}

QString fromU16(const std::u16string& text) {
    // Not QString::fromStdU16String: that reads a leading U+FEFF as a byte-order mark and drops it.
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

} // namespace quorvel::regtool
