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
    ct_sha256,     // optional: the installer's SHA-256 digest in hexadecimal
    ct_iconsha256, // optional: the picture's SHA-256 digest in hexadecimal
    ct_rollout,    // optional: the share of installations an automatic check offers the row to, in percent
};
inline constexpr int ColumnTypeCount = ct_rollout; // the column kinds after ct_unknown

// A staged rollout: each installation draws a bucket in 0 .. RolloutBuckets - 1 once and keeps it; an
// automatic check offers a row's newer version only where the bucket lies under the row's share, in
// hundredths of a percent (FullRollout is everyone, and what a list without the column gives).
inline constexpr int RolloutBuckets = 10000;
inline constexpr int FullRollout = RolloutBuckets;
// The share a "Rollout %:" cell gives: "25", "25%", "12.5 %"; an empty cell is everyone, above 100 is 100.
// A cell that is no number holds the row back (0): a slip then delays an update rather than spreading it.
int readRollout(const QString& cell);
inline bool rolloutOffers(int bucket, int rollout) {
    return bucket < rollout;
}

// How large a configuration list may be; a larger one is refused whole. The family's list has a dozen rows of
// under 300 characters; the bounds leave room for far more than it will ever need, while keeping what a
// server can make the program hold and show small.
inline constexpr int MaxListLineLength =
    4096;                                  // characters in one line: names, paths and keys are far shorter
inline constexpr int MaxListRows = 1000;   // data lines in the table
inline constexpr int MaxListLines = 8192;  // lines in all: each row with a rule line, plus comments
inline constexpr int MaxModuleCount = 256; // modules after an import, the twelve of the catalogue included

enum class ConfigLimit {
    none,
    lines,
    lineLength,
    rows,
    modules,
};

// The message that refuses a list beyond limit.
QString tooLargeMessage(ConfigLimit limit);

// Field number (from 1) of each column kind, indexed by kind - 1; 0 while not found.
using Tcolumnindices = std::array<int, ColumnTypeCount>;

// Text in the system's ANSI code page (Windows-1252 where the system has none; there every byte becomes one
// character and a NUL is kept). No byte-order mark is looked for.
QString decodeAnsi(const QByteArray& bytes);
// Windows-1252 by table, for systems whose iconv lacks it; the five undefined bytes keep their own code.
QString decodeWindows1252(const QByteArray& bytes);

// The body as lines: a UTF-8, UTF-16LE or UTF-16BE byte-order mark selects that encoding, else the ANSI
// code page; split at CR LF, lone CR and lone LF; no empty last line for a final break; a NUL ends the text.
// Gives at most MaxListLines + 1 lines: enough to see that a longer list is too large, without holding
// millions of lines a server could pack into a body.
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
    QString iconsha256; // the same for the picture
    int rollout = FullRollout;
};

struct ConfigTable {
    bool valid = false; // all five required columns found in the header, and the list within its bounds
    ConfigLimit exceeded = ConfigLimit::none; // the bound the list broke; it then has no rows
    QString header;                           // the header line as received
    qsizetype headerLine = -1;                // its index in the lines
    Tcolumnindices columns{};
    QList<ConfigRow> rows;     // the data lines, in list order; none when the list is not valid
    QList<qsizetype> rowLines; // the index in the lines of each row, for a tool that edits the list
};

// Finds the table in the lines: header, columns, data lines up to the first line of another field count.
// Too many lines, a line too long or too many data lines make the list too large, whatever else it holds.
ConfigTable readConfiguration(const QStringList& lines);

} // namespace quorvel
