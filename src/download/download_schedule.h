#pragma once

#include "download/http_url_grabber.h"
#include "download/kept_list.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

namespace quorvel {

class ModuleRecord;
class DownloadCompletionHost;
struct ConfigImport;

// st_signature: the minisign signature of the list just downloaded, fetched when lists must be signed.
enum Tscheduletype { st_config, st_icon, st_download, st_signature };

// One download request. The module's record belongs to the module list; should it go first, the item
// reads as having none.
class Tdownloadscheduleitem {
public:
    Tdownloadscheduleitem(const QString& Aurl, Tscheduletype Ascheduletype, ModuleRecord* Abutton);
    virtual ~Tdownloadscheduleitem();

    QString url() const { return Furl; }
    void setUrl(const QString& value) { Furl = value; }
    // The record of the module the picture or the installer is for; null for lists and signatures.
    ModuleRecord* Button() const;
    Tscheduletype scheduletype() const { return Fscheduletype; }

private:
    QString Furl;
    Tscheduletype Fscheduletype;
    QPointer<ModuleRecord> Fbutton;
};

using TStatusStartEvent = std::function<void(THttpUrlGrabber* grabber)>;
using TStatusStopEvent = std::function<void(THttpUrlGrabber* grabber, bool abort)>;
using TStatusProgressEvent = std::function<void(THttpUrlGrabber* grabber, qint64 Position, qint64 TotalSize,
                                                const QString& Url, bool& Continue)>;

// First-in first-out queue of download requests in front of one grabber, which it does not own. Item 0 is
// the request being downloaded, or the next to start; it leaves the queue only at the end notification.
// All of it runs on the GUI thread.
class Tdownloadschedulelist {
public:
    // Takes over the grabber's done-stream, status-change and progress handlers; leaves OnError alone.
    explicit Tdownloadschedulelist(THttpUrlGrabber* Agrabber);
    ~Tdownloadschedulelist();
    Tdownloadschedulelist(const Tdownloadschedulelist&) = delete;
    Tdownloadschedulelist& operator=(const Tdownloadschedulelist&) = delete;

    int Add(std::unique_ptr<Tdownloadscheduleitem> value);
    Tdownloadscheduleitem* GetItem(int index) const;
    void SetItem(int index, std::unique_ptr<Tdownloadscheduleitem> value);
    int Count() const { return int(Fitems.size()); }
    Tdownloadscheduleitem* activeitem() const { return GetItem(0); }

    // Hands item 0 to the grabber when the grabber is stopped; called at every idle moment.
    void Start();
    void StatusChange(QObject* Sender);
    void Progress(QObject* Sender, qint64 Position, qint64 TotalSize, const QString& Url, bool& Continue);
    // Examines a finished body and uses it by the kind of item 0. HttpStatus 0 means none is known.
    void DoneStream(QObject* Sender, QIODevice* Stream, qint64 StreamSize, const QString& Url,
                    int HttpStatus);

    // The main window, which shows the messages and the save dialog and imports the list.
    void setCompletionHost(DownloadCompletionHost* host) { Fhost = host; }
    THttpUrlGrabber* grabber() const { return Fgrabber; }
    // The server's addresses, the first first: an item under one of them is fetched from the ones after it
    // when it fails there.
    void setServerBases(QStringList bases) { FserverBases = std::move(bases); }
    // The same file under the addresses after the one url starts with; for an https address, only the https
    // ones among them.
    QStringList mirrorsOf(const QString& url) const;
    // Where the last accepted list is kept, so that the next check asks for it only when it changed;
    // without one every check downloads the list whole.
    void setKeptList(std::unique_ptr<KeptList> kept) { Fkept = std::move(kept); }
    const KeptList* keptList() const { return Fkept.get(); }

    bool downloadComplete() const { return FDownloadComplete; }
    bool downloadStarted() const { return FDownloadStarted; }

    TStatusStartEvent OnStatusStart;
    TStatusStopEvent OnStatusStop;
    TStatusProgressEvent OnStatusProgress;

private:
    void showMessage(const QString& text) const;
    // text, and on a line of its own why the download failed, when the grabber knows.
    QString withReason(const QString& text) const;
    void doneConfig(const Tdownloadscheduleitem& item, const QByteArray& body, bool fromKept);
    // True when the list it belongs to was imported.
    bool doneSignature(const QByteArray& signature);
    void showImportResult(const ConfigImport& result) const;
    void doneIcon(const Tdownloadscheduleitem& item, const QByteArray& body);
    void doneDownload(const Tdownloadscheduleitem& item, QIODevice* body, qint64 size);
    // What the answer just handed over was, for keeping once the list is accepted.
    KeptBody answered(const Tdownloadscheduleitem& item, const QByteArray& body) const;

    std::vector<std::unique_ptr<Tdownloadscheduleitem>> Fitems;
    QPointer<THttpUrlGrabber> Fgrabber;
    DownloadCompletionHost* Fhost = nullptr;
    bool FDownloadComplete = false;
    bool FDownloadStarted = false;
    std::unique_ptr<KeptList> Fkept;
    QStringList FserverBases;
    std::optional<KeptBody> FactiveKept; // item 0 was asked for with this copy's validators
    std::optional<KeptBody> FheldList;   // the list whose signature is on its way
    bool FheldListFromKept = false;      // that list was answered 304: its signature may be too
};

} // namespace quorvel
