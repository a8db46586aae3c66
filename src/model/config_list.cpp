#include "config_list.h"

#include "util/fields.h"
#include "util/text.h"

#include <QtEndian>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quorvel {

namespace {

// Windows-1252 at 0x80..0x9F; the five bytes the code page leaves undefined map to the C1 control of the
// same number, as Windows' own conversion does. 0xA0..0xFF equal Latin-1.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr const char* HostUtf16 = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle openCp1252() {
    iconv_t cd = iconv_open(HostUtf16, "WINDOWS-1252");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(cd);
}

// Every Windows-1252 byte becomes exactly one UTF-16 unit, so the output never outgrows the input count.
QString decodeWithIconv(iconv_t cd, const QByteArray& bytes) {
    QString result(bytes.size(), Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char* out = reinterpret_cast<char*>(result.data());
    size_t outLeft = static_cast<size_t>(result.size()) * sizeof(char16_t);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            return decodeWindows1252(bytes);
        // A byte iconv's table leaves undefined: take Windows' mapping and go on after it.
        const auto byte = static_cast<uchar>(*in);
        const char16_t mapped = (byte >= 0x80 && byte < 0xA0) ? Cp1252High[byte - 0x80] : char16_t(byte);
        std::memcpy(out, &mapped, sizeof mapped);
        out += sizeof mapped;
        outLeft -= sizeof mapped;
        ++in;
        --inLeft;
    }
    result.truncate(result.size() - static_cast<qsizetype>(outLeft / sizeof(char16_t)));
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

QString cell(const QString& line, int position) {
    return trimControl(ExtractField(line, position, u'|'));
}

} // namespace

QString decodeWindows1252(const QByteArray& bytes) {
    QString result(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<uchar>(bytes[i]);
        out[i] = (byte >= 0x80 && byte < 0xA0) ? Cp1252High[byte - 0x80] : char16_t(byte);
    }
    return result;
}

QString decodeAnsi(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    const IconvHandle cd = openCp1252();
    if (!cd)
        return decodeWindows1252(bytes);
    return decodeWithIconv(static_cast<iconv_t>(cd.get()), bytes);
}

QStringList decodeConfigurationText(const QByteArray& body) {
    QString text = decodeBody(body);
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul);

    QStringList lines;
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(text.mid(start));
    return lines;
}

bool IsRuleLine(const QString& text) {
    for (const QChar c : text) {
        if (c != u' ' && c != u'+' && c != u'-')
            return false;
    }
    return true;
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
    int fieldCount = 0;
    QList<qsizetype> dataLines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = trimControl(lines[i]);
        if (trimmed.isEmpty() || trimmed.startsWith(u';') || IsRuleLine(trimmed))
            continue;
        const int fields = CountFields(trimmed, u'|');
        if (fieldCount == 0) {
            fieldCount = fields;
            table.header = lines[i];
        } else if (fields == fieldCount) {
            dataLines.append(i);
        } else {
            break;
        }
    }

    for (int f = 1; f <= fieldCount; ++f) {
        const Tcolumntype kind = ColumnTypeOf(cell(table.header, f));
        if (kind != ct_unknown)
            table.columns[kind - 1] = f;
    }
    table.valid = fieldCount > 0;
    for (int kind = ct_appname; kind <= ct_registrykey; ++kind)
        table.valid = table.valid && table.columns[kind - 1] > 0;
    if (!table.valid)
        return table;

    const auto position = [&table](Tcolumntype kind) { return table.columns[kind - 1]; };
    table.rows.reserve(dataLines.size());
    for (const qsizetype i : dataLines) {
        const QString& line = lines[i];
        ConfigRow row;
        row.appname = cell(line, position(ct_appname));
        row.version = StrToVersion(cell(line, position(ct_version)));
        row.iconfile = cell(line, position(ct_iconfile));
        row.downloadfile = cell(line, position(ct_downloadfile));
        row.registrykey = cell(line, position(ct_registrykey));
        if (position(ct_sha256) > 0)
            row.sha256 = cell(line, position(ct_sha256)).toLower();
        table.rows.append(row);
    }
    return table;
}

} // namespace quorvel
