#pragma once

#include "download/driver_host.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QIODevice;

namespace quorvel {

class EventLoopDriver;
class WorkerDriver;

enum TJvGrabberStatus { gsStopped, gsConnecting, gsGrabbing, gsStopping };
// omStream: the body is collected in memory (MemoryLimit at most); omFile: it is written to a new file in
// tempFolder as it arrives, and that file is handed over (a TempDownloadFile, with its SHA-256).
enum TOutputMode { omStream, omFile };

// Fetches one address at a time with libcurl. A body kept in memory (a list, a picture) is fetched on the
// thread that owns the grabber (the GUI thread), driven by its event loop (event_loop_driver.h): a check's
// many small downloads then cost no hand-over between threads. A download into a file (an installer) runs
// on a worker thread of its own (worker_driver.h), started by the first such download and kept until the
// grabber goes, so that writing and hashing gigabytes never holds up the window. One download on one
// libcurl handle is a CurlTransfer (curl_transfer.h), whichever drives it. Either way every notification
// runs on the owner's thread from its event loop, never inside Start, in the order the download produced
// them, and Status during a handler is the download's status at that notification. While a handler runs,
// also one that shows a dialog, no further notification of the grabber arrives until it has returned (a
// Stop it calls ends the download all the same). The worker queues them and goes on; it waits only for the
// done notification of an omFile download, whose file it removes afterwards unless the handler took it.
//
// Per download the notifications come in one of these orders:
//   body read to its end:  OnStatusChange(gsConnecting), OnProgress..., OnDoneStream,
//                          OnStatusChange(gsStopping)
// and in each of them, after the connecting notification, OnAddressChange each time the download moves on to
// the next of its mirror addresses, before anything that address brings.
//   failed after set-up:   OnStatusChange(gsConnecting), [OnProgress..., OnProgress(0)],
//                          OnDoneStream(empty), OnStatusChange(gsStopping)
//   refused (disk space):  OnStatusChange(gsConnecting), OnError, OnStatusChange(gsStopping)
//   cancelled (Stop):      OnStatusChange(gsConnecting), OnProgress..., OnStatusChange(gsStopping)
//   cannot be set up:      OnError, OnStatusChange(gsStopping)
// A failed transfer never hands over its partial body: a truncated installer must not look complete.
//
// Stopping cannot depend on the GUI thread serving the worker: once a stop is asked for, the worker no
// longer waits for any handler, so it reaches its end whatever the GUI thread is doing (a handler that
// called Stop, a modal loop already told to exit); a download on the owner's thread ends within the Stop
// call itself. A notification that has not begun by then is dropped, the end notification never is;
// Status turns gsStopped on the GUI thread right after that notification's handler, so no idle moment can
// start another download before it has been handled.
//
// A transfer that fails on the network or is answered "later" (408, 429, 502, 503, 504) is tried again
// after a wait drawn at random from 0 up to each of retryDelays in turn (full jitter, so that many
// installations do not come back at the same instants), a Retry-After of up to a minute waited out in full
// in place of it, and continued where it broke off when the server allows it; retry_rules.h has the rules.
// All tries of a download are one download to the handlers: one connecting and one end notification,
// positions that never go back, and the outcome of the last try. While it waits for the next try the status
// is gsGrabbing, and Stop ends the wait at once (its guarantees above hold then too).
//
// Before the body of an omFile download is written, its announced length is checked against the free
// space of tempFolder's file system; too little is reported through OnError (then the end notification, no
// body). A body of unknown length is written only while freeSpaceMargin stays free, and refused the same
// way once it would not; its file goes either way.
//
// A list, signature or picture (omStream) must arrive within deadline, all tries together: a try that would
// begin after it is not made. Every download, an installer too, fails (and is tried again) when less than
// lowSpeedLimit bytes per second arrive for stallTimeout.
//
// The connection (and a TLS session) is kept between downloads and reused when the server allows it:
// HTTP/1.1 keep-alive, HTTP/2 over TLS where the server offers it. Lists and pictures share one connection,
// installers another: each driver keeps its own. On the owner's thread a new connection's TLS handshake,
// which reads the certificate store, holds the thread up once for some tens of milliseconds.
//
// libcurl is loaded by the first download (curl_on_demand.h), never on the owner's thread: on the worker,
// or by a short-lived thread before the first download on the owner's; where it cannot be, each download
// ends in the "cannot be set up" order with the reason. Its global initialisation runs once, with that
// loading (readyCurl in curl_transfer.h), so that it never races with another thread's use of libcurl; it
// is never undone.
class THttpUrlGrabber : public QObject, private DriverHost {
    Q_OBJECT
public:
    // Stream is readable and seekable and valid only during the call. HttpStatus is the status code of
    // the final response, 0 when there was none.
    using TDoneStreamEvent = std::function<void(QObject* Sender, QIODevice* Stream, qint64 StreamSize,
                                                const QString& Url, int HttpStatus)>;
    using TStatusChangeEvent = std::function<void(QObject* Sender)>;
    // Setting Continue to false cancels the download as Stop does.
    using TProgressEvent = std::function<void(QObject* Sender, qint64 Position, qint64 TotalSize,
                                              const QString& Url, bool& Continue)>;
    using TErrorEvent = std::function<void(QObject* Sender, const QString& ErrorMsg)>;
    // Url: the address the download tries from now on.
    using TAddressChangeEvent = std::function<void(QObject* Sender, const QString& Url)>;

    static constexpr qint64 MemoryLimit = qint64(16) << 20;

    explicit THttpUrlGrabber(QObject* parent = nullptr);
    ~THttpUrlGrabber() override;

    QString url() const { return m_url; }
    // Ignored unless Status is gsStopped.
    void setUrl(const QString& url);

    // Begins fetching url and returns at once; does nothing unless Status is gsStopped, and
    // nothing while a Stop is in progress or one of this grabber's handlers runs.
    void Start();
    // Cancels the running download whatever the moment: also from inside one of this grabber's handlers,
    // after QCoreApplication::exit(), during a wait before another try, and from the destructor. Serves
    // the GUI thread's events meanwhile (without depending on any event loop) until the download's end
    // notification has been handled and the worker, if it ran the download, has put it down; no other
    // download starts in that time.
    // Status is then gsStopped, except when called from inside the end notification's own handler: it
    // turns so once that handler returns.
    void Stop();
    TJvGrabberStatus Status() const { return m_status.load(); }
    // The seconds the last answer received asked to wait with Retry-After; -1 when it asked nothing.
    qint64 retryAfterSeconds() const { return m_retryAfter.load(); }

    // A dead server fails the download after connectTimeout; a server that sends less than lowSpeedLimit
    // bytes per second for stallTimeout does too.
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    void setStallTimeout(std::chrono::seconds timeout) { m_stallTimeout = timeout; }
    void setLowSpeedLimit(qint64 bytesPerSecond) { m_lowSpeedLimit = bytesPerSecond; }
    // The whole time a list, signature or picture may take, tries and waits between them included; zero:
    // none.
    void setDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }
    // What a body of unknown length must leave free on the disk.
    void setFreeSpaceMargin(qint64 bytes) { m_freeSpaceMargin = bytes; }
    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }
    std::chrono::seconds stallTimeout() const { return m_stallTimeout; }

    // Apply to the next Start.
    void setOutputMode(TOutputMode mode) { m_outputMode = mode; }
    TOutputMode outputMode() const { return m_outputMode; }
    void setTempFolder(const QString& folder) { m_tempFolder = folder; }
    QString tempFolder() const { return m_tempFolder; }
    // The most a body kept in memory may hold (MemoryLimit at most), by its announced length and by what
    // arrives; a larger one fails the download.
    void setMemoryLimit(qint64 bytes) { m_memoryLimit = qMin(bytes, MemoryLimit); }
    // Further addresses of the same file, for the next Start only. When an address fails on the network or
    // answers with a server error (5xx), the next is tried at once; the tries and delays above apply to the
    // last. A body begun at one is continued from the next (Range with If-Range), which serves the rest
    // where the mirrors agree on the file's validator and starts over where they do not.
    void setMirrorUrls(QStringList urls) { m_mirrorUrls = std::move(urls); }
    // Request headers beyond the grabber's own ("Name: value"), for the next Start only.
    void setRequestHeaders(QList<QByteArray> headers) { m_requestHeaders = std::move(headers); }
    // Why the download handed to the last OnDoneStream brought no body, in plain words, ending with the
    // address tried last (the last mirror); empty when it brought one.
    QString failureReason() const { return m_failureReason; }
    // The validators the answer handed to the last OnDoneStream named; empty when it named none.
    QByteArray answerETag() const { return m_answerETag; }
    QByteArray answerLastModified() const { return m_answerLastModified; }
    // One delay per further try, the longest wait before it (each wait is drawn from 0 up to its delay); by
    // default 1, 2 and 4 seconds.
    void setRetryDelays(std::vector<std::chrono::milliseconds> delays) { m_retryDelays = std::move(delays); }

    TDoneStreamEvent OnDoneStream;
    TStatusChangeEvent OnStatusChange;
    TProgressEvent OnProgress;
    TErrorEvent OnError;
    TAddressChangeEvent OnAddressChange;

signals:
    // A download has been put down; the GUI thread gets this once after each end notification.
    void workerEnded();

private:
    struct Handoff;
    struct EasyDeleter {
        void operator()(void* easy) const;
    };
    enum class Delivery { Notice, Progress, End };

    // What the drivers ask of the grabber (driver_host.h), on their thread.
    bool begin(CurlTransfer& transfer, const QString& error) override;
    // From the worker, posting wakes the owner's thread, which then competes with the worker for the
    // processor: done where the worker is about to wait anyway, one wake-up serves everything held.
    void post() override;
    void finish(const std::shared_ptr<CurlTransfer>& transfer) override;

    std::shared_ptr<CurlTransfer> newTransfer(); // the next download, as the settings are now
    // Holds handler until the next post(), then runs it on the owner's thread after every notification held
    // before it, with Status showing status from then on; whatever it throws is dropped. A Progress handler
    // that clears its flag cancels the download; no handler (a status change alone) only sets Status. With
    // wait, it is posted at once and the worker waits until it has returned or a stop was asked for; the
    // result says whether the handler is done with (returned, or dropped undelivered). The handler must own
    // what it uses: the worker goes on without it.
    bool deliver(Delivery kind, TJvGrabberStatus status, std::function<void(bool& proceed)> handler,
                 bool wait = false);
    void notifyProgress(CurlTransfer& transfer, qint64 position, Delivery kind);
    void showStatus(CurlTransfer& transfer, TJvGrabberStatus status);
    void deliverDue(); // runs the notifications due, oldest first, unless one of them is being handled
    bool hasDue() const;
    void runDue(); // runs them all, also from inside a handler (a Stop there)
    void requestAbort();
    bool workerBusy() const;
    void waitForWorker(); // until the worker has put the download down and waits for the next one

    QString m_url;
    std::atomic<TJvGrabberStatus> m_status{gsStopped}; // as the owner's thread has been told so far
    std::atomic<bool> m_abort{false};    // written under the hand-off's lock, so a waiting worker hears it
    std::atomic<bool> m_finished{false}; // the driver has nothing left to deliver
    std::atomic<qint64> m_retryAfter{-1};
    std::shared_ptr<Handoff> m_handoff;        // shared with notifications on their way, which may outlive us
    std::unique_ptr<WorkerDriver> m_worker;    // goes after the handle, which it may have used last
    std::unique_ptr<void, EasyDeleter> m_easy; // kept between downloads, used by one driver at a time
    EventLoopDriver* m_ownerLoop = nullptr;    // a child: goes after the handle too
    int m_handling = 0;                        // depth of this grabber's handlers running on the GUI thread
    int m_stopping = 0;                        // depth of Stop calls in progress
    bool m_endBegun = false; // the current download's end notification has begun on the GUI thread
    std::chrono::milliseconds m_connectTimeout{20000};
    std::chrono::seconds m_stallTimeout{30};
    // A modem's worst still passes; a server that drips a byte now and then to hold the line does not.
    qint64 m_lowSpeedLimit = 1024;
    // A list is some kilobytes, a picture some tens: a minute is far more than either needs on a slow line.
    std::chrono::milliseconds m_deadline{std::chrono::minutes(1)};
    // What the desktop and other programs need to go on working while an installer of unknown size arrives.
    qint64 m_freeSpaceMargin = qint64(256) << 20;
    TOutputMode m_outputMode = omStream;
    qint64 m_memoryLimit = MemoryLimit;
    QString m_tempFolder;
    QList<QByteArray> m_requestHeaders;
    QStringList m_mirrorUrls;
    QByteArray m_answerETag;
    QString m_failureReason;
    QByteArray m_answerLastModified;
    std::vector<std::chrono::milliseconds> m_retryDelays{std::chrono::seconds(1), std::chrono::seconds(2),
                                                         std::chrono::seconds(4)};
    bool m_staleRemoved = false;
    std::vector<std::function<void()>> m_held; // the download's notifications, until post()
    // Both drivers use one queue on the owner's thread, so that a handler that runs an event loop of its own
    // (a message box) sees no further notification of its download until it returns.
    mutable std::mutex m_dueMutex;           // the worker posts too
    std::deque<std::function<void()>> m_due; // notifications posted for the owner's thread, not yet run
    bool m_duePosted = false;                // a deliverDue() is queued
};

} // namespace quorvel
