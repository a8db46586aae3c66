/*
 * Feeds queued requests one at a time to a grabber whose callbacks the constructor routes back
 * here. Start sets the grabber up from item 0 but leaves that item queued, progress records
 * whether bytes have arrived, and the stop notification then drops the item or, after an abort,
 * the whole queue. Nothing here moves on to the next item by itself: that takes another call to
 * Start.
 */
#include "download/download_schedule.h"

#include "model/jpeg_image.h"
#include "model/module_record.h"

namespace quorvel {

Tdownloadscheduleitem::Tdownloadscheduleitem(const QString& Aurl, Tscheduletype Ascheduletype,
                                             ModuleRecord* Abutton)
    : Furl(Aurl)
    , Fscheduletype(Ascheduletype)
    , Fbutton(Abutton) {}

Tdownloadscheduleitem::~Tdownloadscheduleitem() = default;

ModuleRecord* Tdownloadscheduleitem::Button() const {
    return Fbutton.data();
}

Tdownloadschedulelist::Tdownloadschedulelist(THttpUrlGrabber* Agrabber)
    : Fgrabber(Agrabber) {
    // The handlers capture this, so they are valid only while the queue lives at this address.
    Fgrabber->OnDoneStream = [this](QObject* sender, QIODevice* stream, qint64 size, const QString& url,
                                    int httpStatus) { DoneStream(sender, stream, size, url, httpStatus); };
    Fgrabber->OnStatusChange = [this](QObject* sender) { StatusChange(sender); };
    Fgrabber->OnProgress = [this](QObject* sender, qint64 position, qint64 total, const QString& url,
                                  bool& proceed) { Progress(sender, position, total, url, proceed); };
}

Tdownloadschedulelist::~Tdownloadschedulelist() {
    // The grabber outlives the queue in the window; its handlers must not reach a freed queue.
    if (Fgrabber) {
        Fgrabber->OnDoneStream = nullptr;
        Fgrabber->OnStatusChange = nullptr;
        Fgrabber->OnProgress = nullptr;
    }
}

// The returned index goes stale once the front item is erased, as each later item then moves down
// by one.
int Tdownloadschedulelist::Add(std::unique_ptr<Tdownloadscheduleitem> value) {
    Fitems.push_back(std::move(value));
    return Count() - 1;
}

Tdownloadscheduleitem* Tdownloadschedulelist::GetItem(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return Fitems[size_t(index)].get();
}

// Replacing an item destroys the old one, so pointers from GetItem to it dangle; with an index out
// of range, value is destroyed instead.
void Tdownloadschedulelist::SetItem(int index, std::unique_ptr<Tdownloadscheduleitem> value) {
    if (index < 0 || index >= Count())
        return;
    Fitems[size_t(index)] = std::move(value);
}

void Tdownloadschedulelist::Start() {
    if (!Fgrabber || Fgrabber->Status() != gsStopped)
        return;
    if (Fitems.empty())
        return;
    // Cleared for each request, or an earlier success could make this one's stop look complete.
    FDownloadComplete = false;
    // Installers go to a file as they arrive, whatever their size; lists and pictures stay in memory.
    const Tscheduletype kind = Fitems.front()->scheduletype();
    Fgrabber->setOutputMode(kind == st_download ? omFile : omStream);
    Fgrabber->setMemoryLimit(kind == st_icon ? MaxJpegBytes : THttpUrlGrabber::MemoryLimit);
    Fgrabber->setUrl(Fitems.front()->url());
    // A list asks to be sent only when it is not the one accepted last; a signature only when its list was
    // not sent either (a new list needs its own signature).
    FactiveKept.reset();
    if (Fkept && (kind == st_config || (kind == st_signature && FheldListFromKept)))
        FactiveKept = Fkept->load(Fitems.front()->url());
    Fgrabber->setMirrorUrls(mirrorsOf(Fitems.front()->url()));
    // Set even when there is no kept copy: the empty list replaces the conditional headers of the
    // request before.
    Fgrabber->setRequestHeaders(FactiveKept ? KeptList::conditionalHeaders(*FactiveKept)
                                            : QList<QByteArray>());
    Fgrabber->Start();
}

QStringList Tdownloadschedulelist::mirrorsOf(const QString& url) const {
    QStringList mirrors;
    for (qsizetype i = 0; i < FserverBases.size(); ++i) {
        // The first base that matches decides. With bases A, B and C, a url under B yields only
        // its C counterpart, and a url under none yields no mirrors.
        if (!url.startsWith(FserverBases[i]))
            continue;
        const QString relative = url.mid(FserverBases[i].size());
        // What was asked over TLS is never fetched, nor finished, in the clear.
        const bool secure = url.startsWith(QStringLiteral("https:"), Qt::CaseInsensitive);
        for (qsizetype j = i + 1; j < FserverBases.size(); ++j) {
            if (!secure || FserverBases[j].startsWith(QStringLiteral("https:"), Qt::CaseInsensitive))
                mirrors.append(FserverBases[j] + relative);
        }
        break;
    }
    return mirrors;
}

void Tdownloadschedulelist::StatusChange(QObject*) {
    if (!Fgrabber)
        return;
    switch (Fgrabber->Status()) {
    case gsConnecting:
        FDownloadStarted = false;
        if (OnStatusStart)
            OnStatusStart(Fgrabber);
        break;
    case gsGrabbing:
        break;
    case gsStopping:
    case gsStopped: {
        // Both flags are needed: a transfer that completed without progress ever reporting a
        // position above 0 still counts as aborted. An abort empties the queue, since a signature
        // or picture waiting behind a failed request goes with it.
        const bool abort = !(FDownloadComplete && FDownloadStarted);
        if (OnStatusStop)
            OnStatusStop(Fgrabber, abort);
        if (abort)
            Fitems.clear();
        else if (!Fitems.empty())
            Fitems.erase(Fitems.begin());
        break;
    }
    }
}

void Tdownloadschedulelist::Progress(QObject*, qint64 Position, qint64 TotalSize, const QString& Url,
                                     bool& Continue) {
    // Follows the latest report rather than latching, so a later report at position 0 turns it
    // false again.
    FDownloadStarted = Position > 0;
    if (OnStatusProgress)
        OnStatusProgress(Fgrabber, Position, TotalSize, Url, Continue);
}

} // namespace quorvel
