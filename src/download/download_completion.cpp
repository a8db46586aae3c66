#include "download/download_completion_host.h"
#include "download/download_schedule.h"
#include "download/sha256.h"
#include "download/temp_download_file.h"
#include "download/url_file_name.h"

#include "model/config_list.h"
#include "model/module_record.h"
#include "util/text.h"

#include <QBuffer>
#include <QFileInfo>
#include <QSaveFile>

#include <functional>
#include <utility>

namespace quorvel {

namespace {

constexpr qint64 SmallPageLimit = 1024;
constexpr qint64 CopyPiece = qint64(1) << 20;

const QString NetworkErrorMessage = QStringLiteral("Network error or file downloading error!");
const QString MissingFileMessage = QStringLiteral("Empty or missing download file!");
const QString ImportedMessage = QStringLiteral("Configuration successfully imported.");
const QString ImportRejectedMessage = QStringLiteral("Error in configuration file or download error!");
const QString DownloadFailedMessage = QStringLiteral("Download failed");
const QString NotSignedMessage =
    QStringLiteral("The configuration list is not signed with the Quorvel key. Nothing was imported.");
const QString OlderListMessage =
    QStringLiteral("The configuration list is older than the one imported before. Nothing was imported.");
const QString ExpiredListMessage =
    QStringLiteral("The configuration list has expired. Nothing was imported.");
const QString ChecksumMessage =
    QStringLiteral("Download failed: the file does not match the checksum in the configuration list.");

// The whole body from its start, for lists and pictures (which the grabber keeps small); a QBuffer's
// bytes are shared rather than copied.
QByteArray readBody(QIODevice* stream) {
    if (auto* buffer = qobject_cast<QBuffer*>(stream))
        return buffer->data();
    if (!stream->seek(0))
        return {};
    return stream->readAll();
}

// The first size bytes of the body.
QByteArray readStart(QIODevice* stream, qint64 size) {
    if (!stream->seek(0))
        return {};
    return stream->read(size);
}

// Feeds the body from its start, in pieces, to consume; the number of bytes read, -1 when consume
// refuses a piece or the body cannot be read.
qint64 forEachPiece(QIODevice* stream, const std::function<bool(const char*, qint64)>& consume) {
    if (!stream->seek(0))
        return -1;
    QByteArray piece(CopyPiece, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = stream->read(piece.data(), piece.size());
        if (n < 0)
            return -1;
        if (n == 0)
            return total;
        if (!consume(piece.constData(), n))
            return -1;
        total += n;
    }
}

QByteArray sha256Of(QIODevice* stream) {
    if (auto* file = qobject_cast<TempDownloadFile*>(stream))
        return file->sha256(); // computed while it arrived
    Sha256 hash;
    const qint64 read = forEachPiece(stream, [&hash](const char* data, qint64 size) {
        hash.addData(data, qsizetype(size));
        return true;
    });
    return read < 0 ? QByteArray() : hash.hexResult();
}

// Saves the body under fileName: the downloaded file is moved there; any other stream is copied into a
// file that replaces fileName only when whole. True when fileName then holds all size bytes.
bool saveBody(QIODevice* stream, qint64 size, const QString& fileName) {
    if (auto* file = qobject_cast<TempDownloadFile*>(stream)) {
        if (!file->moveTo(fileName))
            return false;
    } else {
        QSaveFile out(fileName);
        // Where the folder lets the user change the file but not create one, it is written in place.
        out.setDirectWriteFallback(true);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        const qint64 written =
            forEachPiece(stream, [&out](const char* data, qint64 n) { return out.write(data, n) == n; });
        if (written != size) {
            out.cancelWriting();
            return false;
        }
        if (!out.commit() || !setNewFileMode(fileName))
            return false;
    }
    const QFileInfo saved(fileName);
    return saved.exists() && saved.size() == size;
}

bool isSmallNotFoundPage(const QByteArray& body) {
    return trimControl(upperAscii(decodeAnsi(body))).contains(u"404 NOT FOUND");
}

} // namespace

QString Tdownloadschedulelist::withReason(const QString& text) const {
    const QString reason = Fgrabber ? Fgrabber->failureReason() : QString();
    return reason.isEmpty() ? text : text + u'\n' + reason;
}

void Tdownloadschedulelist::showMessage(const QString& text) const {
    if (Fhost)
        Fhost->showMessage(text);
}

void Tdownloadschedulelist::DoneStream(QObject*, QIODevice* Stream, qint64 StreamSize, const QString&,
                                       int HttpStatus) {
    FDownloadComplete = true;
    const Tdownloadscheduleitem* item = activeitem();
    if (!item)
        return;
    // Not modified: the kept copy is used as if it had just arrived, and checked the same way.
    QBuffer kept;
    const bool fromKept = HttpStatus == 304 && FactiveKept;
    if (fromKept) {
        kept.setData(FactiveKept->body);
        kept.open(QIODevice::ReadOnly);
        Stream = &kept;
        StreamSize = kept.size();
        HttpStatus = 200;
        FDownloadStarted = true;
    }
    if (!FDownloadStarted) {
        showMessage(withReason(NetworkErrorMessage));
        return;
    }
    // An error status is a missing file whatever page the server sent with it.
    const bool missing = StreamSize < 1 || !Stream || HttpStatus >= 400;
    // An installer stays in its file: only its start is read here.
    const bool inFile = item->scheduletype() == st_download;
    const QByteArray body = missing || inFile ? QByteArray() : readBody(Stream);
    const bool notFound = missing || (StreamSize <= SmallPageLimit &&
                                      isSmallNotFoundPage(inFile ? readStart(Stream, StreamSize) : body));
    // A list without its signature is refused as unsigned, not reported as a missing file.
    if (item->scheduletype() == st_signature) {
        const std::optional<KeptBody> list = std::exchange(FheldList, std::nullopt);
        FheldListFromKept = false;
        const KeptBody signature = answered(*item, notFound ? QByteArray() : body);
        if (doneSignature(signature.body) && list && Fkept && !notFound)
            Fkept->save(*list, signature);
        return;
    }
    if (notFound) {
        showMessage(withReason(MissingFileMessage));
        return;
    }
    switch (item->scheduletype()) {
    case st_config:
        doneConfig(*item, body, fromKept);
        break;
    case st_icon:
        doneIcon(*item, body);
        break;
    case st_download:
        doneDownload(*item, Stream, StreamSize);
        break;
    case st_signature:
        break;
    }
}

KeptBody Tdownloadschedulelist::answered(const Tdownloadscheduleitem& item, const QByteArray& body) const {
    KeptBody answer{item.url(), body, {}, {}};
    if (Fgrabber) {
        answer.etag = Fgrabber->answerETag();
        answer.lastModified = Fgrabber->answerLastModified();
    }
    // A 304 need not repeat the validators; the kept ones still hold then.
    if (FactiveKept && body == FactiveKept->body) {
        if (answer.etag.isEmpty())
            answer.etag = FactiveKept->etag;
        if (answer.lastModified.isEmpty())
            answer.lastModified = FactiveKept->lastModified;
    }
    return answer;
}

void Tdownloadschedulelist::doneConfig(const Tdownloadscheduleitem& item, const QByteArray& body,
                                       bool fromKept) {
    if (Fhost && Fhost->holdConfiguration(body)) {
        FheldList = answered(item, body);
        FheldListFromKept = fromKept;
        // Next in line, before whatever was queued behind the list; item 0 leaves at its end notification.
        Fitems.insert(Fitems.begin() + 1,
                      std::make_unique<Tdownloadscheduleitem>(item.url() + QStringLiteral(".minisig"),
                                                              st_signature, nullptr));
        return;
    }
    const ConfigImport result =
        Fhost ? Fhost->importConfiguration(decodeConfigurationText(body)) : ConfigImport{};
    if (result.accepted && Fkept)
        Fkept->save(answered(item, body), std::nullopt);
    showImportResult(result);
}

void Tdownloadschedulelist::showImportResult(const ConfigImport& result) const {
    if (result.accepted)
        showMessage(ImportedMessage);
    else if (result.exceeded != ConfigLimit::none)
        showMessage(tooLargeMessage(result.exceeded));
    else
        showMessage(ImportRejectedMessage);
}

bool Tdownloadschedulelist::doneSignature(const QByteArray& signature) {
    if (!Fhost)
        return false;
    const SignedListOutcome outcome = Fhost->importHeldConfiguration(signature);
    const bool accepted = outcome.verdict == SignedListVerdict::Imported && outcome.import.accepted;
    switch (outcome.verdict) {
    case SignedListVerdict::Imported:
        if (!outcome.note.isEmpty() && outcome.import.accepted)
            showMessage(ImportedMessage + u'\n' + outcome.note);
        else
            showImportResult(outcome.import);
        break;
    case SignedListVerdict::Rejected:
        showImportResult(outcome.import);
        break;
    case SignedListVerdict::NotSigned:
        showMessage(outcome.note.isEmpty() ? NotSignedMessage : NotSignedMessage + u'\n' + outcome.note);
        break;
    case SignedListVerdict::Older:
        showMessage(OlderListMessage);
        break;
    case SignedListVerdict::Expired:
        showMessage(ExpiredListMessage);
        break;
    }
    return accepted;
}

void Tdownloadschedulelist::doneIcon(const Tdownloadscheduleitem& item, const QByteArray& body) {
    ModuleRecord* record = item.Button();
    // A picture the list gives a digest for must be that very file, as an installer must.
    bool vouched = true;
    if (record && !record->iconSha256().isEmpty()) {
        Sha256 hash;
        hash.addData(body.constData(), body.size());
        vouched = QString::fromLatin1(hash.hexResult()) == record->iconSha256();
    }
    if (!record || !vouched || !record->SetDownloadedIcon(body))
        showMessage(QStringLiteral("Could not download new icon file\r") + item.url() +
                    QStringLiteral(".\rTry again later."));
}

void Tdownloadschedulelist::doneDownload(const Tdownloadscheduleitem& item, QIODevice* body, qint64 size) {
    const ModuleRecord* record = item.Button();
    // Checked before the user is asked anything: a file that fails is neither saved nor started.
    if (record && !record->sha256().isEmpty()) {
        if (QString::fromLatin1(sha256Of(body)) != record->sha256().toLower()) {
            showMessage(ChecksumMessage);
            return;
        }
    }
    if (!Fhost)
        return;
    const QString fileName =
        Fhost->askSaveFileName(SaveDialogName(UrlFileName(record ? record->downloadpath() : item.url())));
    if (fileName.isEmpty())
        return;
    if (!saveBody(body, size, fileName)) {
        showMessage(DownloadFailedMessage);
        return;
    }
    Fhost->openFile(fileName);
}

} // namespace quorvel
