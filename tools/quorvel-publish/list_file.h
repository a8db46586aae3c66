#pragma once

#include "model/config_list.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel::publish {

// How a list's bytes are read: the byte-order marks the program knows, else its ANSI code page.
enum class ListEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

// A configuration list as text that can be written back exactly as it came: each line with its own
// line end, in its own encoding.
struct ListFile {
    ListEncoding encoding = ListEncoding::Ansi;
    QStringList lines;
    QStringList lineEnds; // "\r\n", "\n" or "\r"; empty for a last line without one
};

// The list as the program splits it into lines; nothing (and why) when it holds a NUL, which the program
// would take for its end.
std::optional<ListFile> readListFile(const QByteArray& bytes, QString* error);
// The bytes; nothing (and why) when a character cannot be written in the list's encoding.
std::optional<QByteArray> writeListFile(const ListFile& file, QString* error);

// The table of a list, edited cell by cell so that everything else stays as it was: comment lines, rule
// lines, the columns the program ignores, the line ends. Where the table's bars line up they still do
// after an edit: a column widens (never narrows) to hold a longer cell.
class ListTable {
public:
    // file must outlive this object; check valid() first.
    explicit ListTable(ListFile& file);

    bool valid() const { return m_table.valid; }
    const ConfigTable& table() const { return m_table; }
    int fieldCount() const { return int(m_fieldCount); }
    // The field (from 1) of a column kind, 0 when the table has none.
    int field(Tcolumntype kind) const { return m_table.columns[kind - 1]; }
    int rowCount() const { return int(m_table.rowLines.size()); }
    // The trimmed cell of a data row.
    QString cell(int row, int field) const;

    void setCell(int row, int field, const QString& text);
    // A column at the end with this header word; its cells empty. Gives its field.
    int addColumn(const QString& header);
    // A data row after the last one, shaped like it; cells by field (from 1), missing ones empty.
    void addRow(const QStringList& cellsByField);

private:
    QStringList splitLine(qsizetype line, QChar separator) const;
    void realign();
    bool isRule(qsizetype line) const;
    // The lines the table's alignment covers: the header, the data lines and the rule lines among and
    // around them.
    QList<qsizetype> regionLines() const;
    void reread();

    ListFile& m_file;
    ConfigTable m_table;
    qsizetype m_fieldCount = 0;
    bool m_aligned = false;
    QList<int> m_widths;   // per field, where aligned
    QList<int> m_trailing; // per field: the fewest blanks after a cell's text, where aligned
};

} // namespace quorvel::publish
