#include "config_list.h"

#include "util/text.h"

#include <QtEndian>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace quorvel {

namespace {

// Windows-1252 at 0x80..0x9F; the five bytes the code page leaves undefined map to the C1 control of the
// same number, as Windows' own conversion does. 0xA0..0xFF equal Latin-1.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

using ByteTable = char16_t[256];

constexpr const char* HostUtf16 = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

void windowsTable(ByteTable& table) {
    for (int b = 0; b < 256; ++b)
        table[b] = (b >= 0x80 && b < 0xA0) ? Cp1252High[b - 0x80] : char16_t(b);
}

// iconv gives the code page's mapping of all 256 bytes in one call; the text is then decoded through that
// table, many times faster than iconv on every byte. Bytes iconv leaves undefined keep Windows' mapping.
bool iconvTable(ByteTable& table) {
    iconv_t opened = iconv_open(HostUtf16, "WINDOWS-1252");
    if (opened == reinterpret_cast<iconv_t>(-1))
        return false;
    const IconvHandle cd(opened);
    for (int first = 0; first < 256;) {
        char bytes[256];
        for (int b = first; b < 256; ++b)
            bytes[b - first] = char(b);
        char* in = bytes;
        size_t inLeft = size_t(256 - first);
        char* out = reinterpret_cast<char*>(table + first);
        size_t outLeft = inLeft * sizeof(char16_t);
        if (iconv(opened, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            return inLeft == 0 && outLeft == 0;
        // Each byte is one UTF-16 unit, so the counts stay in step up to the byte iconv refused.
        const int refused = 256 - int(inLeft);
        if (errno != EILSEQ || outLeft != inLeft * sizeof(char16_t) || refused < 0x80 || refused >= 0xA0)
            return false;
        table[refused] = Cp1252High[refused - 0x80];
        first = refused + 1;
    }
    return true;
}

QString decodeByTable(const QByteArray& bytes, const ByteTable& table) {
    QString result(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    const auto* in = reinterpret_cast<const uchar*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = table[in[i]];
    return result;
}

QString decodeUtf16(const char* data, qsizetype byteCount, bool bigEndian) {
    const qsizetype units = byteCount / 2; // an odd trailing byte belongs to no character
    QString result(units, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    for (qsizetype i = 0; i < units; ++i) {
        const void* unit = data + 2 * i;
        out[i] = bigEndian ? qFromBigEndian<char16_t>(unit) : qFromLittleEndian<char16_t>(unit);
    }
    return result;
}

QString decodeBody(const QByteArray& body) {
    if (body.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(body.constData() + 3, body.size() - 3);
    if (body.startsWith("\xFF\xFE"))
        return decodeUtf16(body.constData() + 2, body.size() - 2, false);
    if (body.startsWith("\xFE\xFF"))
        return decodeUtf16(body.constData() + 2, body.size() - 2, true);
    return decodeAnsi(body);
}

constexpr const char16_t* ColumnNames[ColumnTypeCount] = {
    u"Application:", u"Version:", u"Icon file:", u"Download file:", u"Registry key:", u"SHA-256:",
};

// trimControl without a copy, for the scan over every line.
QStringView trimmedView(QStringView text) {
    while (!text.isEmpty() && text.front().unicode() <= 32)
        text = text.mid(1);
    while (!text.isEmpty() && text.back().unicode() <= 32)
        text.chop(1);
    return text;
}

bool isRuleText(QStringView text) {
    for (const QChar c : text) {
        if (c != u' ' && c != u'+' && c != u'-')
            return false;
    }
    return true;
}

// The cells of a line split at every "|" (k bars give k + 1 cells), untrimmed.
void splitCells(QStringView line, std::vector<QStringView>& cells) {
    cells.clear();
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'|') {
            cells.push_back(line.mid(start, i - start));
            start = i + 1;
        }
    }
    cells.push_back(line.mid(start));
}

} // namespace

QString tooLargeMessage(ConfigLimit limit) {
    QString reason;
    switch (limit) {
    case ConfigLimit::none:
        return {};
    case ConfigLimit::lines:
        reason = QStringLiteral("it has more than %1 lines").arg(MaxListLines);
        break;
    case ConfigLimit::lineLength:
        reason = QStringLiteral("a line is longer than %1 characters").arg(MaxListLineLength);
        break;
    case ConfigLimit::rows:
        reason = QStringLiteral("its table has more than %1 rows").arg(MaxListRows);
        break;
    case ConfigLimit::modules:
        reason = QStringLiteral("it would make more than %1 modules").arg(MaxModuleCount);
        break;
    }
    return QStringLiteral("The configuration list is too large: %1.\rNothing has been changed.").arg(reason);
}

QString decodeWindows1252(const QByteArray& bytes) {
    ByteTable table;
    windowsTable(table);
    return decodeByTable(bytes, table);
}

QString decodeAnsi(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    ByteTable table;
    if (!iconvTable(table))
        windowsTable(table);
    return decodeByTable(bytes, table);
}

QStringList decodeConfigurationText(const QByteArray& body) {
    QString text = decodeBody(body);
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul);

    QStringList lines;
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size && lines.size() <= MaxListLines; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < size && lines.size() <= MaxListLines)
        lines.append(text.mid(start));
    return lines;
}

bool IsRuleLine(const QString& text) {
    return isRuleText(text);
}

Tcolumntype ColumnTypeOf(const QString& text) {
    for (int kind = ct_appname; kind <= ColumnTypeCount; ++kind) {
        if (sameTextAscii(text, QString::fromUtf16(ColumnNames[kind - 1])))
            return static_cast<Tcolumntype>(kind);
    }
    return ct_unknown;
}

ConfigTable readConfiguration(const QStringList& lines) {
    ConfigTable table;
    if (lines.size() > MaxListLines)
        table.exceeded = ConfigLimit::lines;
    else if (std::any_of(lines.begin(), lines.end(),
                         [](const QString& line) { return line.size() > MaxListLineLength; }))
        table.exceeded = ConfigLimit::lineLength;
    if (table.exceeded != ConfigLimit::none)
        return table;

    qsizetype fieldCount = 0;
    std::vector<qsizetype> dataLines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView trimmed = trimmedView(lines[i]);
        if (trimmed.isEmpty() || trimmed.front() == u';' || isRuleText(trimmed))
            continue;
        const qsizetype fields = 1 + trimmed.count(u'|');
        if (fieldCount == 0) {
            fieldCount = fields;
            table.header = lines[i];
        } else if (fields == fieldCount) {
            if (dataLines.size() == MaxListRows) {
                table.exceeded = ConfigLimit::rows;
                return table;
            }
            dataLines.push_back(i);
        } else {
            break;
        }
    }

    std::vector<QStringView> cells;
    splitCells(table.header, cells);
    for (qsizetype f = 1; f <= fieldCount; ++f) {
        const Tcolumntype kind = ColumnTypeOf(trimmedView(cells[f - 1]).toString());
        if (kind != ct_unknown)
            table.columns[kind - 1] = int(f);
    }
    table.valid = fieldCount > 0;
    for (int kind = ct_appname; kind <= ct_registrykey; ++kind)
        table.valid = table.valid && table.columns[kind - 1] > 0;
    if (!table.valid)
        return table;

    // A data line has the header's field count, so every column position names one of its cells.
    const auto cell = [&table, &cells](Tcolumntype kind) {
        return trimmedView(cells[table.columns[kind - 1] - 1]).toString();
    };
    table.rows.reserve(qsizetype(dataLines.size()));
    for (const qsizetype i : dataLines) {
        splitCells(lines[i], cells);
        ConfigRow row;
        row.appname = cell(ct_appname);
        row.version = StrToVersion(cell(ct_version));
        row.iconfile = cell(ct_iconfile);
        row.downloadfile = cell(ct_downloadfile);
        row.registrykey = cell(ct_registrykey);
        if (table.columns[ct_sha256 - 1] > 0)
            row.sha256 = cell(ct_sha256).toLower();
        table.rows.append(std::move(row));
    }
    return table;
}

} // namespace quorvel
