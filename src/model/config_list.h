#pragma once

#include "model/version.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

namespace quorvel {

enum Tcolumntype {
    ct_unknown,
    ct_appname,
    ct_version,
    ct_iconfile,
    ct_downloadfile,
    ct_registrykey,
    ct_sha256, // optional: the installer's SHA-256 digest in hexadecimal
};
inline constexpr int ColumnTypeCount = ct_sha256; // the column kinds after ct_unknown

// Field number (from 1) of each column kind, indexed by kind - 1; 0 while not found.
using Tcolumnindices = std::array<int, ColumnTypeCount>;

// Text in the system's ANSI code page (Windows-1252 where the system has none; there every byte becomes one
// character and a NUL is kept). No byte-order mark is looked for.
QString decodeAnsi(const QByteArray& bytes);
// Windows-1252 by table, for systems whose iconv lacks it; the five undefined bytes keep their own code.
QString decodeWindows1252(const QByteArray& bytes);

// The body as lines: a UTF-8, UTF-16LE or UTF-16BE byte-order mark selects that encoding, else the ANSI
// code page; split at CR LF, lone CR and lone LF; no empty last line for a final break; a NUL ends the text.
QStringList decodeConfigurationText(const QByteArray& body);

// True when every character is a blank, "+" or "-" (also for the empty text).
bool IsRuleLine(const QString& text);
// The column kind whose header word equals the trimmed cell, ASCII letters caseless; ct_unknown if none.
Tcolumntype ColumnTypeOf(const QString& text);

struct ConfigRow {
    QString appname;
    Tversion version;
    QString iconfile;
    QString downloadfile;
    QString registrykey;
    // The cell lower-cased, or empty when the list gives none; a malformed digest is kept as it is, so that
    // it can never match an installer.
    QString sha256;
};

struct ConfigTable {
    bool valid = false; // all five required columns found in the header
    QString header;     // the header line as received
    Tcolumnindices columns{};
    QList<ConfigRow> rows; // the data lines, in list order; none when the list is not valid
};

// Finds the table in the lines: header, columns, data lines up to the first line of another field count.
ConfigTable readConfiguration(const QStringList& lines);

} // namespace quorvel
