/*
 * Splits a list file into lines and their line ends, edits the table in it and writes it back in
 * the encoding it was read in. ListTable works directly on the caller's ListFile, so edits are in
 * its lines at once and the file must outlive the table. readConfiguration finds the header and
 * rows; after a change that adds a line or a column it has to run again before cells are located.
 * If the bars were aligned at the start, each edit ends with a pass that widens columns and rules
 * to fit.
 */
#include "list_file.h"

#include "util/text.h"

#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <map>

namespace quorvel::publish {

namespace {

bool isBlank(QChar c) {
    return c.unicode() <= 32;
}

qsizetype leadingBlanks(const QString& text) {
    qsizetype n = 0;
    while (n < text.size() && isBlank(text[n]))
        ++n;
    return n;
}

qsizetype trailingBlanks(const QString& text) {
    qsizetype n = 0;
    while (n < text.size() && isBlank(text[text.size() - 1 - n]))
        ++n;
    return n;
}

// A cell as its blanks before, its text and its blanks after; an all-blank cell is all "before".
struct Cell {
    QString before;
    QString text;
    QString after;
};

// "  ab " becomes two blanks, "ab" and one blank. Joining the three parts gives the segment back.
Cell cellOf(const QString& segment) {
    const qsizetype lead = leadingBlanks(segment);
    // Both counters would cover an all-blank segment in full, which would make the middle part's
    // length negative: 3 - 3 - 3 for three blanks.
    if (lead == segment.size())
        return {segment, {}, {}};
    const qsizetype trail = trailingBlanks(segment);
    return {segment.left(lead), segment.mid(lead, segment.size() - lead - trail), segment.right(trail)};
}

// Starts behind the two-byte mark, which the caller has already matched. An odd byte at the end is
// left out, since a unit needs two.
QString decodeUtf16(const QByteArray& bytes, bool bigEndian) {
    QString text;
    text.reserve((bytes.size() - 2) / 2);
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
        const void* unit = bytes.constData() + i;
        text.append(QChar(bigEndian ? qFromBigEndian<char16_t>(unit) : qFromLittleEndian<char16_t>(unit)));
    }
    return text;
}

// The program's ANSI code page in reverse, for the characters it reads from one byte.
const QHash<char16_t, char>& ansiBytes() {
    // Built once, at the first use. Byte 0 is left out, as a list with a NUL is refused on
    // reading. Where several bytes decode to the same character, the lowest one is kept.
    static const QHash<char16_t, char> table = [] {
        QHash<char16_t, char> bytes;
        for (int b = 1; b < 256; ++b) {
            const QString c = decodeAnsi(QByteArray(1, char(b)));
            if (c.size() == 1 && !bytes.contains(c[0].unicode()))
                bytes.insert(c[0].unicode(), char(b));
        }
        return bytes;
    }();
    return table;
}

} // namespace

// The encoding is chosen by the byte-order mark alone; without a mark the bytes are read in the
// ANSI code page. The result is empty, with *error set, only when the text holds a NUL.
std::optional<ListFile> readListFile(const QByteArray& bytes, QString* error) {
    ListFile file;
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        file.encoding = ListEncoding::Utf8;
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        file.encoding = ListEncoding::Utf16Le;
        text = decodeUtf16(bytes, false);
    } else if (bytes.startsWith("\xFE\xFF")) {
        file.encoding = ListEncoding::Utf16Be;
        text = decodeUtf16(bytes, true);
    } else {
        text = decodeAnsi(bytes);
    }
    // Tested on the decoded text, because in UTF-16 even plain letters have a zero byte.
    if (text.contains(QChar(u'\0'))) {
        *error = QStringLiteral("the list holds a NUL character, where the program would stop reading it");
        return std::nullopt;
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        const qsizetype end = i;
        // CR LF counts as one end, a lone CR or LF as one too. Stepping onto the LF makes the next
        // line start behind it and keeps both characters in lineEnds.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        file.lines.append(text.mid(start, end - start));
        file.lineEnds.append(text.mid(end, i + 1 - end));
        start = i + 1;
    }
    // Text behind the last line end is a line with an empty end, so writing does not add one. A
    // file that closes with a line end gets no extra empty line.
    if (start < text.size()) {
        file.lines.append(text.mid(start));
        file.lineEnds.append(QString());
    }
    return file;
}

std::optional<QByteArray> writeListFile(const ListFile& file, QString* error) {
    QString text;
    for (qsizetype i = 0; i < file.lines.size(); ++i)
        text += file.lines[i] + file.lineEnds.value(i);
    QByteArray bytes;
    switch (file.encoding) {
    case ListEncoding::Utf8:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case ListEncoding::Utf16Le:
    case ListEncoding::Utf16Be: {
        const bool big = file.encoding == ListEncoding::Utf16Be;
        bytes = big ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
        // Two bytes for the mark and two for each UTF-16 unit. A character outside the basic plane
        // is two units in a QString and goes through as both.
        bytes.resize(2 + 2 * text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            void* unit = bytes.data() + 2 + 2 * i;
            if (big)
                qToBigEndian<char16_t>(text[i].unicode(), unit);
            else
                qToLittleEndian<char16_t>(text[i].unicode(), unit);
        }
        return bytes;
    }
    case ListEncoding::Ansi:
        break;
    }
    const QHash<char16_t, char>& table = ansiBytes();
    bytes.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n') {
            bytes.append(char(c.unicode()));
            continue;
        }
        // One character without a byte refuses the whole list, so nothing is replaced silently and
        // no half-written bytes are returned.
        const auto byte = table.constFind(c.unicode());
        if (byte == table.cend()) {
            *error = QStringLiteral("\"%1\" cannot be written in the list's code page (it has no byte-order "
                                    "mark); save the list as UTF-8 with a byte-order mark first")
                         .arg(c);
            return std::nullopt;
        }
        bytes.append(*byte);
    }
    return bytes;
}

// Measures each field over the header and the rows: its width, and the fewest blanks between a
// text and the next bar. One differing width is enough to clear m_aligned, and later edits then
// leave the other cells as they are. When no valid table is found nothing is measured; the editing
// methods need a valid one.
ListTable::ListTable(ListFile& file)
    : m_file(file) {
    reread();
    if (!m_table.valid)
        return;
    // Aligned: every table line has its bars at the same places.
    QList<qsizetype> tableLines{m_table.headerLine};
    tableLines += m_table.rowLines;
    m_aligned = true;
    for (int f = 0; f < m_fieldCount; ++f) {
        int width = -1;
        int trailing = -1;
        for (const qsizetype line : tableLines) {
            const QString segment = splitLine(line, u'|')[f];
            if (width >= 0 && segment.size() != width)
                m_aligned = false;
            // Ends up as the width in the last table line. It is used only where the table is
            // aligned, and there the lines agree.
            width = int(segment.size());
            const Cell cell = cellOf(segment);
            // An empty cell says nothing about the spacing. Of " ab   " and " abcd ", both six
            // wide, the second has the smaller rest, so one blank is kept before the bar.
            if (!cell.text.isEmpty())
                trailing = trailing < 0 ? int(cell.after.size()) : std::min(trailing, int(cell.after.size()));
        }
        m_widths.append(width);
        m_trailing.append(std::max(trailing, 0));
    }
}

// The table holds line numbers into m_file.lines, so they go stale as soon as a line is inserted.
// Two bars in the header make three fields.
void ListTable::reread() {
    m_table = readConfiguration(m_file.lines);
    m_fieldCount = m_table.valid ? 1 + m_table.header.count(u'|') : 0;
}

QStringList ListTable::splitLine(qsizetype line, QChar separator) const {
    return m_file.lines[line].split(separator);
}

bool ListTable::isRule(qsizetype line) const {
    const QString trimmed = trimControl(m_file.lines[line]);
    return !trimmed.isEmpty() && IsRuleLine(trimmed);
}

// Collects the header, the rows and the rules between or directly around them, in file order.
// Other lines between the rows are left out, so edits do not touch them. Without rows the header
// is the last table line, and the rule under it is found by the final loop.
QList<qsizetype> ListTable::regionLines() const {
    const qsizetype first = m_table.headerLine;
    const qsizetype last = m_table.rowLines.isEmpty() ? first : m_table.rowLines.constLast();
    QList<qsizetype> lines;
    for (qsizetype i = first - 1; i >= 0 && isRule(i); --i)
        lines.prepend(i);
    for (qsizetype i = first; i <= last; ++i) {
        if (i == first || m_table.rowLines.contains(i) || isRule(i))
            lines.append(i);
    }
    for (qsizetype i = last + 1; i < m_file.lines.size() && isRule(i); ++i)
        lines.append(i);
    return lines;
}

// row counts from 0 and field from 1, here and in setCell.
QString ListTable::cell(int row, int field) const {
    return trimControl(splitLine(m_table.rowLines[row], u'|')[field - 1]);
}

// Replaces the text and keeps the blanks around it: " old " set to "newer" becomes " newer ", and
// an aligned table is padded afterwards. The text must hold no bar, since the line would then
// split into one more field.
void ListTable::setCell(int row, int field, const QString& text) {
    const qsizetype line = m_table.rowLines[row];
    QStringList segments = splitLine(line, u'|');
    Cell cell = cellOf(segments[field - 1]);
    if (cell.text.isEmpty()) {
        // An empty cell takes the header's spacing.
        const Cell header = cellOf(splitLine(m_table.headerLine, u'|')[field - 1]);
        cell.before = header.before;
        cell.after = header.after;
    }
    segments[field - 1] = cell.before + text + cell.after;
    m_file.lines[line] = segments.join(u'|');
    if (m_aligned)
        realign();
}

int ListTable::addColumn(const QString& header) {
    // A boxed table (a bar at each end) gets the column before its last bar; an open one after its last cell.
    const QStringList headerSegments = splitLine(m_table.headerLine, u'|');
    // "|A|B|" splits into four segments with an empty one at each end, so the new one goes in at
    // index 3, before the last bar. "A|B" splits into two, and index 2 appends it.
    const bool boxed = headerSegments.size() >= 2 && trimControl(headerSegments.constLast()).isEmpty();
    const int at = boxed ? int(m_fieldCount) - 1 : int(m_fieldCount); // 0-based index of the new segment
    // The new column takes its spacing from the header cell to its left.
    const Cell model = cellOf(headerSegments[at - 1]);
    for (const qsizetype line : regionLines()) {
        const bool rule = isRule(line);
        QStringList segments = splitLine(line, rule ? u'+' : u'|');
        if (segments.size() != m_fieldCount)
            continue; // a rule line drawn without "+" at the bars
        const QString text = line == m_table.headerLine ? header : QString();
        // The blanks after the text are left out where aligned, because realign pads the cell to
        // the column's width.
        const QString cell = model.before + text + (m_aligned ? QString() : model.after);
        // Where aligned, the rule widens with the column; elsewhere it spans the header's cell.
        segments.insert(
            at, rule ? QString(m_aligned ? 0 : model.before.size() + header.size() + model.after.size(), u'-')
                     : cell);
        m_file.lines[line] = segments.join(rule ? u'+' : u'|');
    }
    // Both lists must have as many entries as there are fields before realign runs. Width 0 lets
    // it take the widest cell's need, and the distance to the bar is copied from the column on the
    // left.
    m_widths.insert(at, 0);
    m_trailing.insert(at, m_trailing.value(at - 1));
    reread();
    if (m_aligned)
        realign();
    // Counted from 1, as cell and setCell take it.
    return at + 1;
}

// Lays the new row out like the last row, or like the header when there is none. Texts are taken
// by position, and fields beyond the end of cellsByField stay empty.
void ListTable::addRow(const QStringList& cellsByField) {
    const bool hasRows = !m_table.rowLines.isEmpty();
    const qsizetype shape = hasRows ? m_table.rowLines.constLast() : m_table.headerLine;
    const QStringList shapeSegments = splitLine(shape, u'|');
    const QStringList headerSegments = splitLine(m_table.headerLine, u'|');
    QStringList segments;
    for (int f = 0; f < m_fieldCount; ++f) {
        const QString text = cellsByField.value(f);
        const bool edge = f == 0 || f == m_fieldCount - 1;
        // A blank first or last field is what lies outside a box's bars. It is copied as it stands
        // unless the caller gives a text for it.
        if (edge && text.isEmpty() && trimControl(shapeSegments[f]).isEmpty()) {
            segments.append(shapeSegments[f]);
            continue;
        }
        Cell spacing = cellOf(shapeSegments[f]);
        // An empty cell has all its blanks in "before", the full width of the cell, which would
        // push the text to the far end. The header shows the real spacing.
        if (spacing.text.isEmpty())
            spacing = cellOf(headerSegments[f]);
        segments.append(spacing.before + text + (m_aligned ? QString() : spacing.after));
    }

    // Directly behind the last row, and so before a rule that closes the table.
    qsizetype at = shape + 1;
    if (!hasRows) {
        // Below the rule under the header; before a closing rule that directly follows it.
        qsizetype rules = 0;
        while (at + rules < m_file.lines.size() && isRule(at + rules))
            ++rules;
        // One rule belongs to the header, and the row goes below it. Of two, the second closes the
        // table, and the row goes between them.
        at += rules >= 2 ? rules - 1 : rules;
    }
    std::map<QString, int> ends;
    for (const QString& end : m_file.lineEnds) {
        if (!end.isEmpty())
            ++ends[end];
    }
    QString common = QStringLiteral("\r\n");
    int most = 0;
    // Only a higher count replaces the choice, so a tie goes to the end that sorts first, a lone
    // LF before CR LF. A file without any line end gets CR LF.
    for (const auto& [end, count] : ends) {
        if (count > most) {
            most = count;
            common = end;
        }
    }
    QString end = common;
    if (at >= m_file.lines.size()) {
        // The new line becomes the last: it takes over the old last line's (missing) end.
        end = m_file.lineEnds.constLast();
        if (m_file.lineEnds.constLast().isEmpty())
            m_file.lineEnds.last() = common;
    } else if (!m_file.lineEnds[shape].isEmpty()) {
        end = m_file.lineEnds[shape];
    }
    m_file.lines.insert(at, segments.join(u'|'));
    m_file.lineEnds.insert(at, end);
    // The insertion has moved the lines below, and realign needs the new row among the table's
    // rows.
    reread();
    if (m_aligned)
        realign();
}

// Brings the table lines to common column widths and stretches the rules with them. Columns only
// grow: a shorter text leaves the width as it was, so lines that already fit keep their length. It
// needs a freshly read table and one width for each field.
void ListTable::realign() {
    const QList<qsizetype> region = regionLines();
    QList<qsizetype> tableLines{m_table.headerLine};
    tableLines += m_table.rowLines;
    // The length of a table line before this change: widths 4 and 6 and the bar between them make
    // 11.
    qsizetype oldLength = 0;
    for (int w : m_widths)
        oldLength += w;
    oldLength += m_fieldCount - 1;

    for (const qsizetype line : tableLines) {
        const QStringList segments = splitLine(line, u'|');
        for (int f = 0; f < m_fieldCount; ++f) {
            const Cell cell = cellOf(segments[f]);
            // A text needs its blanks before, itself and the column's distance to the bar: "
            // abcdef" with a distance of 1 needs 8, so a column of 6 grows to 8.
            const int needed = cell.text.isEmpty()
                                   ? int(cell.before.size())
                                   : int(cell.before.size() + cell.text.size()) + m_trailing[f];
            m_widths[f] = std::max(m_widths[f], needed);
        }
    }
    qsizetype newLength = m_fieldCount - 1;
    for (int w : m_widths)
        newLength += w;

    for (const qsizetype line : region) {
        QString& text = m_file.lines[line];
        if (!isRule(line)) {
            QStringList segments = text.split(u'|');
            for (int f = 0; f < m_fieldCount; ++f) {
                const Cell cell = cellOf(segments[f]);
                const QString content = cell.text.isEmpty() ? QString() : cell.before + cell.text;
                // The old blanks after the text are dropped and filled in anew. Truncation is off,
                // and the width already covers the text.
                segments[f] = content.leftJustified(m_widths[f], u' ', false);
                if (content.isEmpty())
                    segments[f] = QString(m_widths[f], u' ');
            }
            text = segments.join(u'|');
            continue;
        }
        QStringList segments = text.split(u'+');
        if (segments.size() == m_fieldCount) {
            for (int f = 0; f < m_fieldCount; ++f) {
                QString& segment = segments[f];
                // A short segment is continued with its own last character, and an empty inner
                // one, as addColumn inserts it, is filled with dashes. Empty outer segments stay
                // empty, so nothing is drawn outside a box's corners.
                if (segment.size() < m_widths[f] && ((f > 0 && f < m_fieldCount - 1) || !segment.isEmpty()))
                    segment +=
                        QString(m_widths[f] - segment.size(), segment.isEmpty() ? u'-' : segment.back());
            }
            text = segments.join(u'+');
        } else if (text.size() == oldLength && newLength > oldLength) {
            // A rule without a "+" at each bar cannot be widened by column. If it was as long as
            // the table it grows at its end by the difference: from 11 to 13 it gets two more of
            // its last character.
            text += QString(newLength - oldLength, text.back());
        }
    }
}

} // namespace quorvel::publish
