#include "download/http_url_grabber.h"

#include "download/curl_transfer.h"
#include "download/download_folder.h"
#include "download/event_loop_driver.h"
#include "download/worker_driver.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QRandomGenerator>

#include <curl/curl.h>

#include <condition_variable>

namespace quorvel {

// Tells the worker that a notification's handling is over. Shared with the calls on their way, which may
// outlive the grabber.
struct THttpUrlGrabber::Handoff {
    std::mutex mutex;
    std::condition_variable changed;

    // Marks handled when the last copy goes: after the call ran, or when it was discarded undelivered.
    static std::shared_ptr<void> whenReleased(const std::shared_ptr<Handoff>& handoff,
                                              const std::shared_ptr<bool>& handled) {
        return std::shared_ptr<void>(nullptr, [handoff, handled](void*) {
            {
                std::lock_guard lock(handoff->mutex);
                *handled = true;
            }
            handoff->changed.notify_all();
        });
    }
};

void THttpUrlGrabber::EasyDeleter::operator()(void* easy) const {
    curl_easy_cleanup(static_cast<CURL*>(easy));
}

THttpUrlGrabber::THttpUrlGrabber(QObject* parent)
    : QObject(parent)
    , m_handoff(std::make_shared<Handoff>())
    , m_worker(std::make_unique<WorkerDriver>(static_cast<DriverHost&>(*this), m_abort))
    , m_ownerLoop(new EventLoopDriver(*this, this))
    , m_tempFolder(downloadTempFolder()) {}

THttpUrlGrabber::~THttpUrlGrabber() {
    Stop();
    m_worker->quit();
    m_ownerLoop->joinLoader(); // its word that it is done goes with this object
    m_easy.reset();            // before the multi handles it may still belong to
}

void THttpUrlGrabber::setUrl(const QString& url) {
    if (Status() == gsStopped)
        m_url = url;
}

std::shared_ptr<CurlTransfer> THttpUrlGrabber::newTransfer() {
    auto transfer = std::make_shared<CurlTransfer>();
    transfer->url = m_url;
    transfer->urlBytes = m_url.toUtf8();
    transfer->mode = m_outputMode;
    transfer->memoryLimit = m_memoryLimit;
    transfer->folder = m_tempFolder;
    transfer->delays = m_retryDelays;
    transfer->extraHeaders = std::exchange(m_requestHeaders, {});
    transfer->mirrors = std::exchange(m_mirrorUrls, {});
    transfer->connectTimeout = m_connectTimeout;
    transfer->stallTimeout = m_stallTimeout;
    transfer->lowSpeedLimit = long(m_lowSpeedLimit);
    // The user waits for lists, signatures and pictures; an installer is as slow as the line is.
    if (m_outputMode == omStream && m_deadline.count() > 0)
        transfer->deadline = std::chrono::steady_clock::now() + m_deadline;
    transfer->spaceMargin = m_freeSpaceMargin;
    // Only files are left behind by an abrupt end: a check's lists and pictures need not wait for the scan.
    transfer->removeStale = m_outputMode == omFile && !std::exchange(m_staleRemoved, true);
    transfer->hooks.underWay = [this](CurlTransfer& t) { showStatus(t, gsGrabbing); };
    transfer->hooks.movedOn = [this](CurlTransfer& t) {
        deliver(Delivery::Notice, t.status, [this, url = t.url](bool&) {
            if (OnAddressChange)
                OnAddressChange(this, url);
        });
    };
    transfer->hooks.progressed = [this](CurlTransfer& t, qint64 position) {
        notifyProgress(t, position, Delivery::Progress);
    };
    transfer->hooks.answered = [this](std::chrono::milliseconds after) {
        m_retryAfter = after.count() < 0 ? -1 : (after.count() + 999) / 1000;
    };
    transfer->hooks.draw = [] { return QRandomGenerator::global()->generateDouble(); };
    transfer->hooks.abort = &m_abort;
    return transfer;
}

void THttpUrlGrabber::Start() {
    if (Status() != gsStopped || m_stopping > 0 || m_handling > 0)
        return;
    waitForWorker(); // a worker whose end notification has been handled only has its wake-up left
    m_abort = false;
    m_finished = false;
    m_endBegun = false;
    m_status = gsConnecting;
    if (m_outputMode == omStream)
        m_ownerLoop->start(newTransfer());
    else
        m_worker->start(newTransfer());
}

bool THttpUrlGrabber::workerBusy() const {
    return m_worker->busy();
}

void THttpUrlGrabber::waitForWorker() {
    m_worker->waitUntilIdle();
}

void THttpUrlGrabber::requestAbort() {
    {
        std::lock_guard lock(m_handoff->mutex);
        m_abort = true;
    }
    m_handoff->changed.notify_all();
    m_worker->wake();
    m_ownerLoop->cancel();
}

void THttpUrlGrabber::Stop() {
    // The worker may have put the download down while its notifications still wait in the queue.
    if (Status() == gsStopped && !workerBusy())
        return;
    ++m_stopping;
    requestAbort();
    // Not an event loop: one told to exit (QCoreApplication::exit() reaches every loop) returns at once.
    // The worker posts its wake-up after it has finished, so this never sleeps past its end.
    while (!(m_finished && m_endBegun)) {
        if (hasDue())
            runDue(); // the end may wait behind the handler that called Stop
        else
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    waitForWorker();
    --m_stopping;
}

bool THttpUrlGrabber::deliver(Delivery kind, TJvGrabberStatus status,
                              std::function<void(bool& proceed)> handler, bool wait) {
    std::shared_ptr<bool> handled;
    std::shared_ptr<void> signal;
    if (wait) {
        handled = std::make_shared<bool>(false);
        signal = Handoff::whenReleased(m_handoff, handled);
    }
    m_held.push_back([this, kind, status, guard = QPointer<THttpUrlGrabber>(this),
                      handler = std::move(handler), signal = std::move(signal)] {
        // Not begun before the stop: the worker has moved on, and Status would no longer match it.
        if (kind != Delivery::End && m_abort)
            return;
        if (kind == Delivery::End)
            m_endBegun = true;
        m_status = status;
        if (!handler)
            return;
        ++m_handling;
        bool proceed = true;
        try {
            handler(proceed);
        } catch (...) {
            // A handler's failure ends the handling of this notification, never the download.
        }
        if (!guard)
            return; // the handler destroyed the grabber, which stopped the worker first
        --m_handling;
        if (kind == Delivery::End)
            m_status = gsStopped;
        else if (kind == Delivery::Progress && !proceed)
            requestAbort(); // also drops what the worker has queued since
    });
    if (!wait)
        return false;
    post();
    std::unique_lock lock(m_handoff->mutex);
    m_handoff->changed.wait(lock, [&] { return *handled || m_abort; });
    return *handled;
}

void THttpUrlGrabber::post() {
    bool wake = false;
    {
        std::lock_guard lock(m_dueMutex);
        for (std::function<void()>& call : m_held)
            m_due.push_back(std::move(call));
        wake = !m_due.empty() && !std::exchange(m_duePosted, true);
    }
    m_held.clear();
    if (wake)
        QMetaObject::invokeMethod(this, &THttpUrlGrabber::deliverDue, Qt::QueuedConnection);
}

void THttpUrlGrabber::deliverDue() {
    {
        std::lock_guard lock(m_dueMutex);
        m_duePosted = false;
    }
    // Inside one of this grabber's handlers: the loop that called it goes on once it has returned.
    if (m_handling > 0)
        return;
    runDue();
}

bool THttpUrlGrabber::hasDue() const {
    std::lock_guard lock(m_dueMutex);
    return !m_due.empty();
}

void THttpUrlGrabber::runDue() {
    const QPointer<THttpUrlGrabber> guard(this);
    while (guard) {
        std::function<void()> call;
        {
            std::lock_guard lock(m_dueMutex);
            if (m_due.empty())
                return;
            call = std::move(m_due.front());
            m_due.pop_front();
        }
        call();
    }
}

void THttpUrlGrabber::showStatus(CurlTransfer& transfer, TJvGrabberStatus status) {
    if (transfer.status == status)
        return;
    transfer.status = status;
    deliver(Delivery::Notice, status, nullptr);
}

void THttpUrlGrabber::notifyProgress(CurlTransfer& transfer, qint64 position, Delivery kind) {
    const qint64 total = transfer.total;
    deliver(kind, transfer.status, [this, url = transfer.url, position, total](bool& proceed) {
        if (OnProgress)
            OnProgress(this, position, total, url, proceed);
    });
    transfer.reported = position;
    transfer.lastReport = std::chrono::steady_clock::now();
}

bool THttpUrlGrabber::begin(CurlTransfer& transfer, const QString& loadError) {
    QString error = loadError;
    if (error.isEmpty()) {
        if (!m_easy)
            m_easy.reset(curl_easy_init());
        error = transfer.setUp(static_cast<CURL*>(m_easy.get()));
    }
    if (!error.isEmpty()) {
        transfer.setUpFailed = true;
        deliver(Delivery::Notice, transfer.status, [this, error](bool&) {
            if (OnError)
                OnError(this, error);
        });
        return false;
    }
    deliver(Delivery::Notice, transfer.status, [this](bool&) {
        if (OnStatusChange)
            OnStatusChange(this);
    });
    return true;
}

void THttpUrlGrabber::finish(const std::shared_ptr<CurlTransfer>& shared) {
    CurlTransfer& transfer = *shared;
    transfer.detach();
    // A request that could not be set up has no body to hand over, not even an empty one.
    const bool handOver =
        !transfer.setUpFailed && !transfer.cancelled && !m_abort && transfer.refusal.isEmpty();
    if (transfer.file)
        post(); // the last progress figures need not wait for the disk
    if (transfer.file && !transfer.file->finishWrites())
        transfer.failedInCallback = true; // the disk refused the last pieces
    const bool complete = transfer.result == CURLE_OK && !transfer.failedInCallback;
    const bool isBody = transfer.httpStatus < 300;
    qint64 size = 0;
    if (handOver) {
        if (!complete) {
            transfer.body = QByteArray();
            transfer.errorPage = QByteArray();
            transfer.file.reset();
            transfer.httpStatus = 0;
        } else {
            size = isBody ? transfer.have() : transfer.errorPage.size();
            if (transfer.httpStatus == 206)
                transfer.httpStatus = 200; // the rest of a body whose start came before: the whole body
        }
        // The last figures, or a position of 0 that withdraws the chunks of a failed transfer. Its answer
        // no longer matters: the transfer is over.
        if (transfer.reported != size)
            notifyProgress(transfer, size, Delivery::Notice);
    }
    transfer.status = gsStopping;
    if (!transfer.refusal.isEmpty() && !m_abort) {
        deliver(Delivery::Notice, gsStopping, [this, refusal = transfer.refusal](bool&) {
            if (OnError)
                OnError(this, refusal);
        });
    }
    // A file is waited for: it goes here, on the worker, unless the handler took it. A body in memory goes
    // with its last owner, perhaps the queued handler, so the worker no longer touches it.
    const bool inFile = transfer.mode == omFile;
    bool released = inFile;
    if (handOver && !m_abort) {
        released = deliver(
            Delivery::Notice, gsStopping,
            [this, shared, size, isBody](bool&) {
                CurlTransfer& t = *shared;
                QIODevice* stream = isBody ? static_cast<QIODevice*>(t.file.get()) : nullptr;
                QBuffer buffer(isBody ? &t.body : &t.errorPage);
                if (!stream || size == 0) {
                    buffer.open(QIODevice::ReadOnly);
                    stream = &buffer;
                }
                stream->seek(0);
                m_failureReason = t.failure();
                m_answerETag = t.response.etag;
                m_answerLastModified = t.response.lastModified;
                if (OnDoneStream)
                    OnDoneStream(this, stream, size, t.url, t.httpStatus);
            },
            inFile);
    }
    // Partial or unclaimed, the download's file goes before anyone can see the grabber stopped. A handler
    // still reading it (a stop came meanwhile) keeps it until it returns: the last owner removes it.
    if (released) {
        transfer.file.reset();
        transfer.body = QByteArray();
    }
    deliver(Delivery::End, gsStopping, [this](bool&) {
        if (OnStatusChange)
            OnStatusChange(this);
    });
    post();
    m_finished = true;
    // The one wake-up after the end: an idle moment follows, and a Stop waiting for the worker returns.
    QMetaObject::invokeMethod(
        this, [this] { emit workerEnded(); }, Qt::QueuedConnection);
}

} // namespace quorvel
