#pragma once

#include "download/sha256.h"

#include <QTemporaryFile>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

    ~TempDownloadFile() override;

    // Hashing and writing run on a thread of their own, behind a bounded buffer, so that they overlap the
    // receiving: append only copies (and waits while the buffer is full). False once a write has failed.
    bool append(const char* data, qint64 size);
    // Waits until everything appended is hashed and in the file; false when a write failed. Reading the
    // file through this object needs it first.
    bool finishWrites();
    // Empties the file and its digest, for a download that starts over.
    bool restart();
    // Bytes appended.
    qint64 written() const { return m_written; }
    // Bytes appended but not yet in the file.
    qint64 pending();
    // Lower-case hex SHA-256 of everything appended.
    QByteArray sha256();

    // Moves the file to target, replacing a file of that name: a rename where target lies on the same
    // file system, else a copy written beside target and renamed into place, so that what lies at target
    // is always whole. False, with target untouched, when neither works. Either way target ends with
    // setNewFileMode's mode.
    bool moveTo(const QString& target);

private:
    explicit TempDownloadFile(const QString& templateName);
    void writeLoop();

    Sha256 m_hash;
    qint64 m_written = 0;

    // A ring of bytes appended but not yet hashed and written; [m_tail, m_tail + m_used) modulo its size.
    std::unique_ptr<char[]> m_ring;
    qint64 m_tail = 0;
    qint64 m_used = 0;
    bool m_busy = false; // the writer holds a span it took from the ring
    bool m_failed = false;
    bool m_quit = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_writer;
};

// Gives a saved file the mode of a new file (platform::newFileMode), never one kept from the file it
// replaced: an execute bit left from there would let the desktop run whatever arrived. False when the file
// keeps an execute bit (written in place into another user's file, whose mode only they can change).
bool setNewFileMode(const QString& fileName);

} // namespace quorvel
