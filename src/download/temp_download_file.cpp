#include "download/temp_download_file.h"

#include "platform/file_system.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quorvel {

namespace {

constexpr qint64 RingSize = qint64(8) << 20;

const QString Prefix = QStringLiteral("download-");
const QString Suffix = QStringLiteral(".part");

std::filesystem::path fsPath(const QString& name) {
    return std::filesystem::path(name.toStdU16String());
}

} // namespace

TempDownloadFile::TempDownloadFile(const QString& templateName)
    : QTemporaryFile(templateName)
    , m_ring(new char[RingSize])
    , m_writer([this] { writeLoop(); }) {}

TempDownloadFile::~TempDownloadFile() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_writer.join();
}

void TempDownloadFile::writeLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || m_used > 0; });
        if (m_quit)
            return;
        const qint64 span = std::min(m_used, RingSize - m_tail);
        const char* data = m_ring.get() + m_tail;
        m_busy = true;
        lock.unlock();
        m_hash.addData(data, qsizetype(span));
        const bool ok = write(data, span) == span;
        lock.lock();
        m_busy = false;
        m_failed = m_failed || !ok;
        m_tail = (m_tail + span) % RingSize;
        m_used -= span;
        m_changed.notify_all();
    }
}

std::unique_ptr<TempDownloadFile> TempDownloadFile::create(const QString& folder, QString& error) {
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("Cannot create the folder \"%1\" for downloads.")
                    .arg(QDir::toNativeSeparators(folder));
        return nullptr;
    }
    std::unique_ptr<TempDownloadFile> file(
        new TempDownloadFile(QDir(folder).filePath(Prefix + QStringLiteral("XXXXXX") + Suffix)));
    // Unbuffered: the pieces libcurl hands over are large, and a second copy through Qt's buffer is waste.
    if (!file->QTemporaryFile::open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        error = QStringLiteral("Cannot create a file for the download in \"%1\": %2")
                    .arg(QDir::toNativeSeparators(folder), file->errorString());
        return nullptr;
    }
    return file;
}

void TempDownloadFile::removeStale(const QString& folder, std::chrono::seconds maxAge) {
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-maxAge.count());
    // Matched by hand, not by a name filter: that is a regular expression, whose JIT stack Qt keeps in a
    // thread-local variable. This runs on the download worker, a std::thread; with mingw-w64's winpthreads
    // such a thread frees its thread-local storage before the DLLs' thread-local destructors run, and Qt's
    // then read freed memory: the program crashed at its exit after an installer download.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : files) {
        const QString name = info.fileName();
        if (name.startsWith(Prefix) && name.endsWith(Suffix) && info.lastModified().toUTC() < limit)
            QFile::remove(info.filePath());
    }
}

bool TempDownloadFile::append(const char* data, qint64 size) {
    constexpr qint64 ringSize = RingSize;
    std::unique_lock lock(m_mutex);
    while (size > 0) {
        m_changed.wait(lock, [this] { return m_failed || m_used < ringSize; });
        if (m_failed)
            return false;
        // The free part from the head up to the ring's end, outside the writer's span.
        const qint64 head = (m_tail + m_used) % ringSize;
        const qint64 piece = std::min({size, ringSize - m_used, ringSize - head});
        lock.unlock();
        std::memcpy(m_ring.get() + head, data, size_t(piece));
        lock.lock();
        m_used += piece;
        m_written += piece;
        data += piece;
        size -= piece;
        m_changed.notify_all();
    }
    return !m_failed;
}

bool TempDownloadFile::finishWrites() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_used == 0 && !m_busy; });
    return !m_failed;
}

QByteArray TempDownloadFile::sha256() {
    finishWrites();
    return m_hash.hexResult();
}

bool TempDownloadFile::restart() {
    finishWrites();
    std::lock_guard lock(m_mutex);
    m_hash.reset();
    m_written = 0;
    m_failed = false;
    return seek(0) && resize(0);
}

qint64 TempDownloadFile::pending() {
    std::lock_guard lock(m_mutex);
    return m_used;
}

bool TempDownloadFile::moveTo(const QString& target) {
    if (!finishWrites())
        return false;
    const QString source = fileName();
    close(); // an open file cannot be renamed everywhere
    std::error_code failed;
    std::filesystem::rename(fsPath(source), fsPath(target), failed);
    if (!failed) {
        setAutoRemove(false);
        return setNewFileMode(target);
    }
    // Another file system: copy, in pieces, into a file beside the target that replaces it only when whole;
    // where the folder allows changing the file but not creating one (the rename failed for that too), in
    // place.
    QFile in(source);
    QSaveFile out(target);
    out.setDirectWriteFallback(true);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(piece.data(), piece.size());
        if (n < 0) {
            out.cancelWriting();
            break;
        }
        if (n == 0)
            break;
        if (out.write(piece.constData(), n) != n)
            break;
    }
    return out.commit() && setNewFileMode(target);
}

bool setNewFileMode(const QString& fileName) {
    namespace fs = std::filesystem;
    const fs::path path = fsPath(fileName);
    std::error_code error;
    fs::permissions(path, platform::newFileMode(), fs::perm_options::replace, error);
    if (!error)
        return true;
    // Written in place into someone else's file: its mode stays, which is harmless only without execute bits.
    const auto status = fs::status(path, error);
    const auto execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !error && (status.permissions() & execute) == fs::perms::none;
}

} // namespace quorvel
