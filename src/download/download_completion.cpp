#include "download/download_completion_host.h"
#include "download/download_schedule.h"
#include "download/url_file_name.h"

#include "model/appbutton.h"
#include "model/config_list.h"
#include "util/text.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QSaveFile>

namespace quorvel {

namespace {

constexpr qint64 SmallPageLimit = 1024;

const QString NetworkErrorMessage = QStringLiteral("Network error or file downloading error!");
const QString MissingFileMessage = QStringLiteral("Empty or missing download file!");
const QString ImportedMessage = QStringLiteral("Configuration successfully imported.");
const QString ImportRejectedMessage = QStringLiteral("Error in configuration file or download error!");
const QString DownloadFailedMessage = QStringLiteral("Download failed");
const QString NotSignedMessage =
    QStringLiteral("The configuration list is not signed with the Quorvel key. Nothing was imported.");
const QString OlderListMessage =
    QStringLiteral("The configuration list is older than the one imported before. Nothing was imported.");
const QString ChecksumMessage =
    QStringLiteral("Download failed: the file does not match the checksum in the configuration list.");

// The whole body from its start; a QBuffer's bytes are shared rather than copied.
QByteArray readBody(QIODevice* stream) {
    if (auto* buffer = qobject_cast<QBuffer*>(stream))
        return buffer->data();
    if (!stream->seek(0))
        return {};
    return stream->readAll();
}

bool isSmallNotFoundPage(const QByteArray& body) {
    return trimControl(upperAscii(decodeAnsi(body))).contains(u"404 NOT FOUND");
}

} // namespace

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
    if (!FDownloadStarted) {
        showMessage(NetworkErrorMessage);
        return;
    }
    // An error status is a missing file whatever page the server sent with it.
    const bool missing = StreamSize < 1 || !Stream || HttpStatus >= 400;
    const QByteArray body = missing ? QByteArray() : readBody(Stream);
    const bool notFound = missing || (StreamSize <= SmallPageLimit && isSmallNotFoundPage(body));
    // A list without its signature is refused as unsigned, not reported as a missing file.
    if (item->scheduletype() == st_signature) {
        doneSignature(notFound ? QByteArray() : body);
        return;
    }
    if (notFound) {
        showMessage(MissingFileMessage);
        return;
    }
    switch (item->scheduletype()) {
    case st_config:
        doneConfig(*item, body);
        break;
    case st_icon:
        doneIcon(*item, body);
        break;
    case st_download:
        doneDownload(*item, body.size() == StreamSize ? body : QByteArray());
        break;
    case st_signature:
        break;
    }
}

void Tdownloadschedulelist::doneConfig(const Tdownloadscheduleitem& item, const QByteArray& body) {
    if (Fhost && Fhost->holdConfiguration(body)) {
        // Next in line, before whatever was queued behind the list; item 0 leaves at its end notification.
        Fitems.insert(Fitems.begin() + 1,
                      std::make_unique<Tdownloadscheduleitem>(item.url() + QStringLiteral(".minisig"),
                                                              st_signature, nullptr));
        return;
    }
    showImportResult(Fhost ? Fhost->importConfiguration(decodeConfigurationText(body)) : ConfigImport{});
}

void Tdownloadschedulelist::showImportResult(const ConfigImport& result) const {
    if (result.accepted)
        showMessage(ImportedMessage);
    else if (result.exceeded != ConfigLimit::none)
        showMessage(tooLargeMessage(result.exceeded));
    else
        showMessage(ImportRejectedMessage);
}

void Tdownloadschedulelist::doneSignature(const QByteArray& signature) {
    if (!Fhost)
        return;
    const SignedListOutcome outcome = Fhost->importHeldConfiguration(signature);
    switch (outcome.verdict) {
    case SignedListVerdict::Imported:
    case SignedListVerdict::Rejected:
        showImportResult(outcome.import);
        break;
    case SignedListVerdict::NotSigned:
        showMessage(NotSignedMessage);
        break;
    case SignedListVerdict::Older:
        showMessage(OlderListMessage);
        break;
    }
}

void Tdownloadschedulelist::doneIcon(const Tdownloadscheduleitem& item, const QByteArray& body) {
    Tappbutton* button = item.Button();
    if (!button || !button->SetDownloadedIcon(body))
        showMessage(QStringLiteral("Could not download new icon file\r") + item.url() +
                    QStringLiteral(".\rTry again later."));
}

void Tdownloadschedulelist::doneDownload(const Tdownloadscheduleitem& item, const QByteArray& body) {
    const Tappbutton* button = item.Button();
    if (body.isEmpty()) {
        showMessage(DownloadFailedMessage);
        return;
    }
    // Checked before the user is asked anything: a file that fails is neither saved nor started.
    if (button && !button->sha256().isEmpty()) {
        const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
        if (QString::fromLatin1(digest) != button->sha256().toLower()) {
            showMessage(ChecksumMessage);
            return;
        }
    }
    if (!Fhost)
        return;
    const QString fileName =
        Fhost->askSaveFileName(UrlFileName(button ? button->downloadpath() : item.url()));
    if (fileName.isEmpty())
        return;
    // Written beside the chosen name and renamed into place only when whole: an installer that is
    // there is complete.
    QSaveFile file(fileName);
    const bool saved = file.open(QIODevice::WriteOnly) && file.write(body) == body.size() && file.commit();
    if (!saved || !QFileInfo::exists(fileName)) {
        showMessage(DownloadFailedMessage);
        return;
    }
    Fhost->openFile(fileName);
}

} // namespace quorvel
