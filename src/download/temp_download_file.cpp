#include "download/temp_download_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace quorvel {

namespace {

const QString Prefix = QStringLiteral("download-");
const QString Suffix = QStringLiteral(".part");

std::filesystem::path fsPath(const QString& name) {
    return std::filesystem::path(name.toStdU16String());
}

} // namespace

TempDownloadFile::TempDownloadFile(const QString& templateName)
    : QTemporaryFile(templateName) {}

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
    const QFileInfoList files =
        QDir(folder).entryInfoList({Prefix + u'*' + Suffix}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : files) {
        if (info.lastModified().toUTC() < limit)
            QFile::remove(info.filePath());
    }
}

bool TempDownloadFile::append(const char* data, qint64 size) {
    if (write(data, size) != size)
        return false;
    m_hash.addData(data, qsizetype(size));
    m_written += size;
    return true;
}

bool TempDownloadFile::restart() {
    m_hash.reset();
    m_written = 0;
    return seek(0) && resize(0);
}

bool TempDownloadFile::moveTo(const QString& target) {
    const QString source = fileName();
    close(); // an open file cannot be renamed everywhere
    std::error_code failed;
    std::filesystem::rename(fsPath(source), fsPath(target), failed);
    if (!failed) {
        setAutoRemove(false);
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                          QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
        return true;
    }
    // Another file system: copy, in pieces, into a file beside the target that replaces it only when whole.
    QFile in(source);
    QSaveFile out(target);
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
    return out.commit();
}

} // namespace quorvel
