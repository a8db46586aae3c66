/*
 * Turns the bytes of a configuration list into text lines, and those lines into a table of typed
 * rows. decodeConfigurationText picks the encoding and splits the lines; readConfiguration then
 * checks the size bounds, finds the header and its data lines, maps the columns by heading, and
 * only after that fills the rows. A list that breaks a bound or lacks a required column comes back
 * without rows, and exceeded tells the first case from the second. No state is kept between calls.
 */
#include "config_list.h"

#include "platform/ansi_code_page.h"
#include "util/text.h"

#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace quorvel {

namespace {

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

// The mark is left out of the result; otherwise it would stick to the front of the first line and
// spoil the match of a heading there.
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
    u"Application:",  u"Version:", u"Icon file:",    u"Download file:",
    u"Registry key:", u"SHA-256:", u"Icon SHA-256:", u"Rollout %:",
};

// trimControl without a copy, for the scan over every line.
QStringView trimmedView(QStringView text) {
    // Everything up to code 32 goes, tabs and other control characters included; a no-break space
    // (160) stays.
    while (!text.isEmpty() && text.front().unicode() <= 32)
        text = text.mid(1);
    while (!text.isEmpty() && text.back().unicode() <= 32)
        text.chop(1);
    return text;
}

// Column kinds start at 1 and ColumnNames at 0, hence the shift: "Version:" is entry 1 and gives
// ct_version, which is 2.
Tcolumntype columnTypeOf(QStringView text) {
    for (int kind = ct_appname; kind <= ColumnTypeCount; ++kind) {
        if (sameTextAscii(text, QStringView(ColumnNames[kind - 1])))
            return static_cast<Tcolumntype>(kind);
    }
    return ct_unknown;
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
    // The piece after the last bar counts even when empty, so "a|b|" gives three cells and an
    // empty line gives one.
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
    return QString::fromStdU16String(
        platform::decodeWindows1252(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}

QString decodeAnsi(const QByteArray& bytes) {
    return QString::fromStdU16String(
        platform::decodeAnsiCodePage(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}

QStringList decodeConfigurationText(const QByteArray& body) {
    QString text = decodeBody(body);
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul);

    QStringList lines;
    const qsizetype size = text.size();
    qsizetype start = 0;
    // The bound ends the loop once MaxListLines + 1 lines are held, a count that readConfiguration
    // refuses.
    for (qsizetype i = 0; i < size && lines.size() <= MaxListLines; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        // CR LF is one break; without this skip its LF would add an empty line.
        if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // A last line without a break is still pending here, unless the loop ended early because the
    // list is too long.
    if (start < size && lines.size() <= MaxListLines)
        lines.append(text.mid(start));
    return lines;
}

int readRollout(const QString& cell) {
    QString text = cell.trimmed();
    if (text.isEmpty())
        return FullRollout;
    if (text.endsWith(u'%'))
        text = text.chopped(1).trimmed();
    bool ok = false;
    const double percent = QLocale::c().toDouble(text, &ok);
    // Written as a negation so that NaN, for which the comparison is false, also gives 0.
    if (!ok || !(percent >= 0))
        return 0;
    // Adding 0.5 rounds to the nearest hundredth: 0.29 * 100 comes out just under 29 and would
    // otherwise be cut to 28. Values from 100 up are taken out first, so the conversion to int
    // cannot overflow.
    return percent >= 100 ? FullRollout : int(percent * 100 + 0.5);
}

bool IsRuleLine(const QString& text) {
    return isRuleText(text);
}

Tcolumntype ColumnTypeOf(const QString& text) {
    return columnTypeOf(text);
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
        // The first line that is not skipped is the header, whatever it says; its field count
        // decides which later lines are data.
        if (fieldCount == 0) {
            fieldCount = fields;
            table.header = lines[i];
            table.headerLine = i;
        } else if (fields == fieldCount) {
            // Tested before adding: row 1000 is accepted, and one more refuses the list while
            // table.rows is still empty.
            if (dataLines.size() == MaxListRows) {
                table.exceeded = ConfigLimit::rows;
                return table;
            }
            dataLines.push_back(i);
        } else {
            // The table ends here for good, even if later lines have the right field count again.
            break;
        }
    }

    // The cells are views into table.header and later into lines, so neither may change while they
    // are in use.
    std::vector<QStringView> cells;
    splitCells(table.header, cells);
    // When a heading occurs twice the later column wins; the cells under an unknown heading are
    // not read.
    for (qsizetype f = 1; f <= fieldCount; ++f) {
        const Tcolumntype kind = columnTypeOf(trimmedView(cells[f - 1]));
        if (kind != ct_unknown)
            table.columns[kind - 1] = int(f);
    }
    table.valid = fieldCount > 0;
    // The five kinds up to ct_registrykey are required; the three after it may be absent.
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
        // The lambda holds cells by reference, so refilling it here makes cell() read the current
        // line.
        splitCells(lines[i], cells);
        ConfigRow row;
        row.appname = cell(ct_appname);
        row.version = StrToVersion(cell(ct_version));
        row.iconfile = cell(ct_iconfile);
        row.downloadfile = cell(ct_downloadfile);
        row.registrykey = cell(ct_registrykey);
        // An absent optional column has position 0, which cell() would turn into index -1, so each
        // of the three is tested first; the row otherwise keeps its default.
        if (table.columns[ct_sha256 - 1] > 0)
            row.sha256 = cell(ct_sha256).toLower();
        if (table.columns[ct_iconsha256 - 1] > 0)
            row.iconsha256 = cell(ct_iconsha256).toLower();
        if (table.columns[ct_rollout - 1] > 0)
            row.rollout = readRollout(cell(ct_rollout));
        // Both lists grow together, so rows[n] was read from lines[rowLines[n]].
        table.rows.append(std::move(row));
        table.rowLines.append(i);
    }
    return table;
}

} // namespace quorvel
