#pragma once

#include "download/sha256.h"

#include <QTemporaryFile>

#include <chrono>
#include <memory>

namespace quorvel {

// An installer being downloaded: a new file in the download folder, hashed as it is written, removed
// when this object goes unless it was moved to where the user wants it. Handed to the completion as the
// body stream, so that saving is a rename and the digest needs no second reading.
class TempDownloadFile : public QTemporaryFile {
    Q_OBJECT
public:
    // A new, empty file in folder (created when missing); nullptr, with the reason in error, when the
    // file cannot be made.
    static std::unique_ptr<TempDownloadFile> create(const QString& folder, QString& error);
    // Removes the files of downloads in folder that were last written longer than maxAge ago: left by a
    // run that ended abruptly. Younger ones may belong to another running instance. (Where the system
    // can, Qt keeps the file nameless until its name is asked for, and an abrupt end leaves nothing.)
    static void removeStale(const QString& folder, std::chrono::seconds maxAge);

    bool append(const char* data, qint64 size);
    // Empties the file and its digest, for a download that starts over.
    bool restart();
    qint64 written() const { return m_written; }
    // Lower-case hex SHA-256 of everything written.
    QByteArray sha256() const { return m_hash.hexResult(); }

    // Moves the file to target, replacing a file of that name: a rename where target lies on the same
    // file system, else a copy written beside target and renamed into place, so that what lies at target
    // is always whole. False, with target untouched, when neither works.
    bool moveTo(const QString& target);

private:
    explicit TempDownloadFile(const QString& templateName);

    Sha256 m_hash;
    qint64 m_written = 0;
};

} // namespace quorvel
