#pragma once

#include "platform/registry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorvel::regtool {

// Registry text files as regedit writes them ("Windows Registry Editor Version 5.00", UTF-16), and the
// older "REGEDIT4" files in the ANSI code page. Only HKEY_CURRENT_USER exists here; key paths are relative to
// it.

struct RegFileValue {
    QString name;        // empty for the default value, written "@"
    bool remove = false; // "name"=-
    platform::RegValue value;
};

struct RegFileKey {
    QString path;        // empty for HKEY_CURRENT_USER itself
    bool remove = false; // [-HKEY_CURRENT_USER\...]
    std::vector<RegFileValue> values;
};

struct RegFile {
    std::vector<RegFileKey> keys;
    QStringList skipped; // sections for other roots, as the file names them
};

struct RegFileParse {
    std::optional<RegFile> file;
    QString error; // "line N: ..." when file is empty
};

// Larger files are refused unread: a registry export this program's tree could ever need is far smaller,
// and reading one costs a few times its size in memory.
constexpr qint64 kMaxRegFileSize = qint64(64) << 20;

// UTF-16LE with its byte-order mark, UTF-8 with or without one, or a REGEDIT4 file in Windows-1252. Memory:
// a few times the file's size at most.
RegFileParse parseRegFile(QByteArray bytes);

// UTF-16LE with its byte-order mark and CRLF line ends, as regedit writes it.
QByteArray formatRegFile(const RegFile& file);

struct KeyArgument {
    std::optional<QString> path; // relative to HKEY_CURRENT_USER
    QString error;
};

// "HKCU\..." or "HKEY_CURRENT_USER\..." (any letter case); other roots are refused with a reason.
KeyArgument parseKeyArgument(const QString& key);

// HKLM, HKEY_USERS and the other roots that exist on Windows but not here.
bool isOtherRoot(const QString& key);

QString displayKey(const QString& path);

std::u16string_view u16(const QString& text);
QString fromU16(const std::u16string& text);

} // namespace quorvel::regtool
