#include "download/http_url_grabber.h"

#include "download/curl_on_demand.h"
#include "download/download_folder.h"
#include "download/response_headers.h"
#include "download/retry_rules.h"
#include "download/temp_download_file.h"
#include "download/transfer_failure.h"
#include "download/url_file_name.h"
#include "platform/file_system.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace quorvel {

namespace {

constexpr long ReceiveBufferSize = 256 * 1024; // fewer, larger writes into an installer's file
constexpr auto ProgressInterval = std::chrono::milliseconds(50);
constexpr auto StaleAge = std::chrono::hours(24);
// Free space is asked again after this many bytes of a body of unknown length: statvfs is cheap, but not
// free.
constexpr qint64 SpaceCheckInterval = qint64(1) << 20;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString curlText(CURLcode code) {
    return QString::fromUtf8(curl_easy_strerror(code));
}

// The address must be an absolute http or https address that libcurl can parse.
QString checkAddress(const QByteArray& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle)
        return curlText(CURLE_OUT_OF_MEMORY);
    if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.constData(), CURLU_NON_SUPPORT_SCHEME))
        return QStringLiteral("Invalid address \"%1\": %2")
            .arg(QString::fromUtf8(url), QString::fromUtf8(curl_url_strerror(rc)));
    char* part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK)
        return QStringLiteral("Invalid address \"%1\"").arg(QString::fromUtf8(url));
    const QByteArray scheme = QByteArray(part).toLower();
    curl_free(part);
    if (scheme != "http" && scheme != "https")
        return QStringLiteral("%1 \"%2\" in \"%3\"")
            .arg(curlText(CURLE_UNSUPPORTED_PROTOCOL), QString::fromUtf8(scheme), QString::fromUtf8(url));
    return {};
}

} // namespace

struct THttpUrlGrabber::Transfer {
    THttpUrlGrabber* grabber = nullptr;
    CURLM* multi = nullptr; // the worker's or the owner's thread's
    CURL* easy = nullptr;
    bool added = false; // the easy handle is in the multi handle
    int triesDone = 0;
    QString url;
    QByteArray urlBytes;
    TOutputMode mode = omStream;
    qint64 memoryLimit = MemoryLimit;
    QString folder;
    std::vector<std::chrono::milliseconds> delays;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::seconds stallTimeout{0};
    long lowSpeedLimit = 0;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    qint64 spaceMargin = 0;
    qint64 nextSpaceCheck = 0; // of a body of unknown length: the position at which free space is asked again
    bool removeStale = false;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    QList<QByteArray> extraHeaders; // the caller's, sent with every try
    QStringList mirrors;            // the addresses after url, tried in turn
    qsizetype nextMirror = 0;
    QByteArray range;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The body so far, over all tries: in memory (omStream) or in the file (omFile).
    QByteArray body;
    std::unique_ptr<TempDownloadFile> file;
    qint64 have() const { return file ? file->written() : body.size(); }
    QByteArray validator;        // for If-Range: of the answer that fed the body
    bool rangesAccepted = false; // that answer said "Accept-Ranges: bytes"
    bool resuming = false;       // this try asked for the rest only

    // The final answer of the current try (a redirect's headers are forgotten at the next status line).
    ResponseHeaders response;
    std::chrono::milliseconds retryAfter{-1}; // what it asked, read when the try ended
    bool bodyBegun = false;
    bool isBody = false; // a 2xx answer: its bytes are the download's; else an error page
    QByteArray errorPage;

    TJvGrabberStatus status = gsConnecting; // as last queued for the owner's thread
    bool setUpFailed = false;
    bool connected = false;
    bool cancelled = false;
    bool failedInCallback = false; // too large, cannot be written: no other try would help
    bool startOver = false;        // the answer does not continue the body: try again from its start
    QString refusal;               // told through OnError; no other try
    qint64 total = 0;
    qint64 reported = 0; // position of the latest progress notification
    std::chrono::steady_clock::time_point lastReport;
    CURLcode result = CURLE_OK;
    int httpStatus = 0;
    long osError = 0; // the system's error number of a failed connection
};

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

// The worker's mailbox: Start puts a download in, the worker takes it and says when it has put it down.
struct THttpUrlGrabber::Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Transfer> next;
    bool busy = false; // a download was handed over and the worker has not yet put it down
    bool quit = false;
};

void THttpUrlGrabber::MultiDeleter::operator()(void* multi) const {
    curl_multi_cleanup(static_cast<CURLM*>(multi));
}

void THttpUrlGrabber::EasyDeleter::operator()(void* easy) const {
    curl_easy_cleanup(static_cast<CURL*>(easy));
}

THttpUrlGrabber::THttpUrlGrabber(QObject* parent)
    : QObject(parent)
    , m_handoff(std::make_shared<Handoff>())
    , m_queue(std::make_unique<Queue>())
    , m_tempFolder(downloadTempFolder()) {}

THttpUrlGrabber::~THttpUrlGrabber() {
    Stop();
    if (m_worker.joinable()) {
        {
            std::lock_guard lock(m_queue->mutex);
            m_queue->quit = true;
        }
        m_queue->changed.notify_all();
        m_worker.join();
    }
    if (m_loader.joinable())
        m_loader.join(); // its word that it is done goes with this object
    m_easy.reset();      // before the multi handle it may still belong to
    if (m_ownerMulti) {
        // Its cached connections close now; their notifiers go with this object.
        curl_multi_setopt(static_cast<CURLM*>(m_ownerMulti.get()), CURLMOPT_SOCKETFUNCTION, nullptr);
        m_ownerMulti.reset();
    }
}

void THttpUrlGrabber::setUrl(const QString& url) {
    if (Status() == gsStopped)
        m_url = url;
}

void THttpUrlGrabber::Start() {
    if (Status() != gsStopped || m_stopping > 0 || m_handling > 0)
        return;
    waitForWorker(); // a worker whose end notification has been handled only has its wake-up left
    m_abort = false;
    m_finished = false;
    m_endBegun = false;
    m_status = gsConnecting;
    auto transfer = std::make_shared<Transfer>();
    transfer->grabber = this;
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
    m_runsHere = m_outputMode == omStream;
    if (m_runsHere) {
        if (m_curlReady)
            startHere(transfer);
        else
            loadThenStartHere(transfer);
        return;
    }
    if (!m_worker.joinable())
        m_worker = std::thread([this] { serve(); });
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->next = std::move(transfer);
        m_queue->busy = true;
    }
    m_queue->changed.notify_all();
}

void THttpUrlGrabber::serve() {
    for (;;) {
        std::shared_ptr<Transfer> transfer;
        {
            std::unique_lock lock(m_queue->mutex);
            m_queue->changed.wait(lock, [this] { return m_queue->next || m_queue->quit; });
            if (!m_queue->next)
                return;
            transfer = std::move(m_queue->next);
        }
        run(transfer);
        transfer.reset(); // a body or file no handler holds goes before the download counts as put down
        {
            std::lock_guard lock(m_queue->mutex);
            m_queue->busy = false;
        }
        m_queue->changed.notify_all();
    }
}

bool THttpUrlGrabber::workerBusy() const {
    std::lock_guard lock(m_queue->mutex);
    return m_queue->busy;
}

void THttpUrlGrabber::waitForWorker() {
    std::unique_lock lock(m_queue->mutex);
    m_queue->changed.wait(lock, [this] { return !m_queue->busy; });
}

void THttpUrlGrabber::requestAbort() {
    CURLM* multi = nullptr;
    {
        std::lock_guard lock(m_handoff->mutex);
        m_abort = true;
        multi = static_cast<CURLM*>(m_multi.get());
    }
    m_handoff->changed.notify_all();
    if (multi)
        curl_multi_wakeup(multi); // also ends a wait before the next try
    cancelHere();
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

// From the worker, posting wakes the owner's thread, which then competes with the worker for the
// processor: done where the worker is about to wait anyway, one wake-up serves everything held. Both sides
// use one queue on the owner's thread, so that a handler that runs an event loop of its own (a message box)
// sees no further notification of its download until it returns.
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

void THttpUrlGrabber::showStatus(Transfer& transfer, TJvGrabberStatus status) {
    if (transfer.status == status)
        return;
    transfer.status = status;
    deliver(Delivery::Notice, status, nullptr);
}

void THttpUrlGrabber::notifyProgress(Transfer& transfer, qint64 position, Delivery kind) {
    const qint64 total = transfer.total;
    deliver(kind, transfer.status, [this, url = transfer.url, position, total](bool& proceed) {
        if (OnProgress)
            OnProgress(this, position, total, url, proceed);
    });
    transfer.reported = position;
    transfer.lastReport = std::chrono::steady_clock::now();
}

void THttpUrlGrabber::run(const std::shared_ptr<Transfer>& transfer) {
    if (transfer->removeStale)
        TempDownloadFile::removeStale(transfer->folder, StaleAge);
    if (begin(*transfer))
        performTries(*transfer);
    finish(transfer);
}

bool THttpUrlGrabber::begin(Transfer& transfer) {
    QString error;
    if (!setUp(transfer, error)) {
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

bool THttpUrlGrabber::setUp(Transfer& transfer, QString& error) {
    // On the worker the first download loads libcurl here; for the owner's thread it was loaded beforehand.
    error = loadCurl();
    if (!error.isEmpty())
        return false;
    initCurlOnce();
    if (m_runsHere && !m_ownerMulti) {
        m_ownerMulti.reset(curl_multi_init());
        if (CURLM* multi = static_cast<CURLM*>(m_ownerMulti.get())) {
            auto onSocket = +[](CURL*, curl_socket_t socket, int what, void* grabber, void*) -> int {
                static_cast<THttpUrlGrabber*>(grabber)->watchSocket(qintptr(socket), what);
                return 0;
            };
            auto onTimer = +[](CURLM*, long milliseconds, void* grabber) -> int {
                QTimer* timer = static_cast<THttpUrlGrabber*>(grabber)->m_curlTimer;
                if (milliseconds < 0)
                    timer->stop();
                else
                    timer->start(int(std::min<long>(milliseconds, 24L * 3600 * 1000)));
                return 0;
            };
            m_curlTimer = new QTimer(this);
            m_curlTimer->setSingleShot(true);
            connect(m_curlTimer, &QTimer::timeout, this,
                    [this] { driveHere(qintptr(CURL_SOCKET_TIMEOUT), 0); });
            m_retryTimer = new QTimer(this);
            m_retryTimer->setSingleShot(true);
            m_retryTimer->setTimerType(Qt::PreciseTimer); // a server's Retry-After is waited out in full
            connect(m_retryTimer, &QTimer::timeout, this, &THttpUrlGrabber::retryHere);
            curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, onSocket);
            curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
            curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, onTimer);
            curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        }
    } else if (!m_runsHere && !m_multi) {
        std::unique_ptr<void, MultiDeleter> multi(curl_multi_init());
        std::lock_guard lock(m_handoff->mutex); // requestAbort reads it on the owner's thread
        m_multi = std::move(multi);
    }
    transfer.multi = static_cast<CURLM*>(m_runsHere ? m_ownerMulti.get() : m_multi.get());
    error = checkAddress(transfer.urlBytes);
    if (!error.isEmpty())
        return false;
    if (!m_easy)
        m_easy.reset(curl_easy_init());
    if (!m_easy || !transfer.multi) {
        error = curlText(CURLE_FAILED_INIT);
        return false;
    }
    CURL* easy = static_cast<CURL*>(m_easy.get());
    transfer.easy = easy;
    // Forgets the previous download's options; its connection, TLS session and DNS entries stay.
    curl_easy_reset(easy);

    auto header = +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto& t = *static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        if (t.response.read(QByteArray(data, qsizetype(bytes)))) {
            t.bodyBegun = false;
            t.isBody = false;
        }
        return bytes;
    };
    auto write = +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto& t = *static_cast<Transfer*>(user);
        THttpUrlGrabber& g = *t.grabber;
        const qint64 bytes = qint64(size * count);
        try {
            if (!t.bodyBegun && !g.beginBody(t))
                return 0;
            if (!t.isBody) {
                if (t.errorPage.size() + bytes > MemoryLimit) {
                    t.failedInCallback = true;
                    return 0;
                }
                t.errorPage.append(data, qsizetype(bytes));
            } else if (t.file) {
                if (t.total <= 0 && !g.keepsMarginFree(t))
                    return 0;
                if (!t.file->append(data, bytes)) {
                    t.failedInCallback = true;
                    return 0;
                }
            } else {
                if (t.body.size() + bytes > t.memoryLimit) {
                    t.failedInCallback = true;
                    return 0;
                }
                t.body.append(data, qsizetype(bytes));
            }
        } catch (...) {
            t.failedInCallback = true;
            return 0;
        }
        // Error pages are not the download's progress; a body that starts over again is reported only
        // once it has passed the position already shown.
        const qint64 position = t.have();
        const auto now = std::chrono::steady_clock::now();
        if (t.isBody && position > t.reported && (t.reported == 0 || now - t.lastReport >= ProgressInterval))
            g.notifyProgress(t, position, Delivery::Progress);
        if (g.m_abort) {
            t.cancelled = true;
            return 0;
        }
        return size_t(bytes);
    };
    // Connected and about to send the request: from here on the download can be cancelled as "grabbing".
    auto prereq = +[](void* user, char*, char*, int, int) -> int {
        auto& t = *static_cast<Transfer*>(user);
        t.connected = true;
        t.grabber->showStatus(t, gsGrabbing);
        return CURL_PREREQFUNC_OK;
    };

    const CURLcode codes[] = {
        curl_easy_setopt(easy, CURLOPT_URL, transfer.urlBytes.constData()),
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer),
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L),
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS)),
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "JEDI-VCL"),
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L),
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L),
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(transfer.connectTimeout.count())),
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, transfer.lowSpeedLimit)),
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(transfer.stallTimeout.count())),
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header),
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer),
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write),
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer),
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, prereq),
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer),
    };
    for (CURLcode code : codes) {
        if (code != CURLE_OK) {
            error = curlText(code);
            return false;
        }
    }
    // A cancel need not wait for a name lookup to end (a libcurl too old for it waits).
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    // Only a matter of speed, and refused by libcurl 7.88 while the handle still holds the connection of a
    // redirect it refused to follow: a failure here must not fail every later download.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
    // Certificates beyond the system's, named the way OpenSSL and the curl command take them (a company's
    // own authority, a test server's certificate).
    for (const auto& [variable, option] :
         {std::pair{"SSL_CERT_FILE", CURLOPT_CAINFO}, {"SSL_CERT_DIR", CURLOPT_CAPATH}}) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty() && curl_easy_setopt(easy, option, value.constData()) != CURLE_OK) {
            error = curlText(CURLE_SSL_CACERT_BADFILE);
            return false;
        }
    }
    if (!prepareTry(transfer)) {
        error = curlText(CURLE_OUT_OF_MEMORY);
        return false;
    }
    if (CURLMcode rc = curl_multi_add_handle(transfer.multi, easy); rc != CURLM_OK) {
        error = QString::fromUtf8(curl_multi_strerror(rc));
        return false;
    }
    transfer.added = true;
    return true;
}

// The request headers of one try: never an answer from a cache, and the rest only when the body can be
// continued.
bool THttpUrlGrabber::prepareTry(Transfer& transfer) {
    transfer.resuming = transfer.have() > 0 && transfer.rangesAccepted && !transfer.validator.isEmpty();
    transfer.response = {};
    transfer.bodyBegun = false;
    transfer.isBody = false;
    transfer.errorPage.clear();
    transfer.startOver = false;
    QByteArray ifRange = "If-Range: " + transfer.validator;
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    const auto append = [&headers](const char* line) {
        if (headers && line && !curl_slist_append(headers.get(), line))
            headers.reset();
    };
    append("Pragma: no-cache");
    append(transfer.resuming ? ifRange.constData() : nullptr);
    for (const QByteArray& line : transfer.extraHeaders)
        append(line.constData());
    if (!headers)
        return false;
    transfer.headers = std::move(headers);
    transfer.range = transfer.resuming ? QByteArray::number(transfer.have()) + '-' : QByteArray();
    CURL* easy = transfer.easy;
    // Each try gets what is left of the download's time.
    long timeout = 0;
    if (transfer.deadline != std::chrono::steady_clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            transfer.deadline - std::chrono::steady_clock::now());
        timeout = long(std::max<qint64>(1, left.count()));
    }
    // What came over TLS is never continued in the clear; set for each try, since a mirror may differ.
    const bool secure = transfer.urlBytes.toLower().startsWith("https:");
    return curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_URL, transfer.urlBytes.constData()) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get()) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_RANGE, transfer.resuming ? transfer.range.constData() : nullptr) ==
               CURLE_OK;
}

// Whether the download folder's file system has needed bytes free; else the download is refused with why.
bool THttpUrlGrabber::refuseUnlessFree(Transfer& t, qint64 needed) {
    const auto free = platform::freeSpace(std::filesystem::path(t.folder.toStdU16String()));
    if (!free || *free >= quint64(std::max<qint64>(needed, 0)))
        return true;
    const QLocale locale = QLocale::c();
    t.refusal = QStringLiteral("Not enough free disk space to download \"%1\": it needs %2 in \"%3\", "
                               "where %4 are free.")
                    .arg(UrlFileName(t.url), locale.formattedDataSize(needed),
                         QDir::toNativeSeparators(t.folder), locale.formattedDataSize(qint64(*free)));
    return false;
}

// A body of unknown length is written only while the disk keeps the margin free beyond what is on its way
// to it; asked again every SpaceCheckInterval bytes.
bool THttpUrlGrabber::keepsMarginFree(Transfer& t) {
    const qint64 have = t.have();
    if (have < t.nextSpaceCheck)
        return true;
    t.nextSpaceCheck = have + SpaceCheckInterval;
    const qint64 pending = t.file ? t.file->pending() : 0;
    return refuseUnlessFree(t, t.spaceMargin + pending + SpaceCheckInterval);
}

// At the first bytes of an answer's body: where they go, and whether the download can take them.
bool THttpUrlGrabber::beginBody(Transfer& t) {
    t.bodyBegun = true;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300)
        return true; // an error page, collected on its own
    t.isBody = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    qint64 from = 0;
    if (status == 206) {
        if (!t.resuming || t.response.rangeStart != t.have()) {
            t.startOver = true; // a part we did not ask for
            return false;
        }
        from = t.have();
        t.total = t.response.rangeTotal > 0 ? t.response.rangeTotal : length >= 0 ? from + qint64(length) : 0;
    } else {
        // The whole body again (Range ignored, or the file changed): it replaces what had arrived.
        if (t.have() > 0) {
            t.body.clear();
            if (t.file && !t.file->restart()) {
                t.failedInCallback = true;
                return false;
            }
        }
        t.total = length > 0 ? qint64(length) : 0;
    }
    t.validator = t.response.validator();
    t.rangesAccepted = t.response.acceptRanges;

    if (t.mode == omStream) {
        if (t.total > t.memoryLimit) { // refused before anything is allocated for it
            t.failedInCallback = true;
            return false;
        }
        return true;
    }
    QDir().mkpath(t.folder);
    t.nextSpaceCheck = 0;
    if (t.total > 0 ? !refuseUnlessFree(t, t.total - from) : !keepsMarginFree(t))
        return false;
    if (!t.file) {
        QString error;
        t.file = TempDownloadFile::create(t.folder, error);
        if (!t.file) {
            t.refusal = error;
            return false;
        }
    }
    return true;
}

void THttpUrlGrabber::performTries(Transfer& transfer) {
    for (;;) {
        perform(transfer);
        const RetryDecision next = nextTry(transfer);
        if (!next.again())
            return;
        if (!waitBeforeRetry(next.delay)) {
            transfer.cancelled = true;
            return;
        }
        if (!prepareTry(transfer)) {
            transfer.failedInCallback = true;
            return;
        }
    }
}

RetryDecision THttpUrlGrabber::nextTry(Transfer& t) {
    TryOutcome outcome;
    outcome.result = t.result;
    outcome.httpStatus = t.httpStatus;
    outcome.final = t.cancelled || m_abort || !t.refusal.isEmpty() || t.failedInCallback;
    outcome.resuming = t.resuming;
    outcome.startOver = t.startOver;
    outcome.retryAfter = t.retryAfter;
    TriesLeft left;
    left.mirror = t.nextMirror < t.mirrors.size();
    if (size_t(t.triesDone) <= t.delays.size())
        left.delay = t.delays[size_t(t.triesDone) - 1];
    if (t.deadline != std::chrono::steady_clock::time_point::max())
        left.time = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline -
                                                                          std::chrono::steady_clock::now());
    const RetryDecision next = decideRetry(outcome, left);
    if (next.step == NextStep::NextMirror) {
        t.url = t.mirrors[t.nextMirror++];
        t.urlBytes = t.url.toUtf8();
        --t.triesDone;
    } else if (next.step == NextStep::StartOver) {
        t.validator.clear(); // the next answer must be the whole body
        t.rangesAccepted = false;
    }
    if (next.incomplete)
        t.result = CURLE_PARTIAL_FILE; // what had arrived cannot be completed
    if (next.again())
        showStatus(t, gsGrabbing); // the download is under way: a cancel must reach it
    return next;
}

bool THttpUrlGrabber::waitBeforeRetry(std::chrono::milliseconds delay) {
    const auto end = std::chrono::steady_clock::now() + delay;
    while (!m_abort) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        post();
        curl_multi_poll(static_cast<CURLM*>(m_multi.get()), nullptr, 0,
                        int(std::min<qint64>(left.count(), 1000)), nullptr);
    }
    return false;
}

void THttpUrlGrabber::perform(Transfer& transfer) {
    CURLM* multi = transfer.multi;
    CURL* easy = transfer.easy;
    transfer.result = CURLE_OK;
    // The first try's handle was added while setting up; a finished transfer must be added anew.
    if (!transfer.added) {
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            transfer.result = CURLE_FAILED_INIT;
            ++transfer.triesDone;
            return;
        }
        transfer.added = true;
    }
    int running = 1;
    while (running && !m_abort) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            transfer.result = CURLE_RECV_ERROR;
            break;
        }
        if (!running)
            break;
        post();
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            transfer.result = CURLE_RECV_ERROR;
            break;
        }
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            transfer.result = message->data.result;
    }
    tryEnded(transfer);
}

QString THttpUrlGrabber::failureOf(const Transfer& t) {
    QString reason;
    if (t.result != CURLE_OK) {
        if (t.failedInCallback)
            reason = t.mode == omStream ? QStringLiteral("The answer is larger than 16 MiB.")
                                        : QStringLiteral("The file could not be written.");
        else
            reason = plainReason(t.result, t.osError, QByteArray(t.errorBuffer), QUrl(t.url));
    } else {
        reason = answerReason(t.httpStatus);
    }
    if (reason.isEmpty())
        return {};
    return reason + QStringLiteral(" Address tried last: ") + t.url;
}

void THttpUrlGrabber::tryEnded(Transfer& transfer) {
    if (m_abort)
        transfer.cancelled = true;
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.httpStatus = int(status);
    transfer.osError = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &transfer.osError);
    transfer.retryAfter = retryAfter(transfer.response.retryAfter, QDateTime::currentDateTimeUtc());
    const qint64 after = transfer.retryAfter.count();
    m_retryAfter = after < 0 ? -1 : (after + 999) / 1000;
    curl_multi_remove_handle(transfer.multi, transfer.easy);
    transfer.added = false;
    ++transfer.triesDone;
}

// Loading libcurl and initialising it and OpenSSL take some tens of milliseconds, once: not on the owner's
// thread. Nothing is told before the download has been set up, so that a missing libcurl still ends it in
// the "cannot be set up" order; a Stop meanwhile ends it as any other.
void THttpUrlGrabber::loadThenStartHere(const std::shared_ptr<Transfer>& transfer) {
    m_here = transfer;
    if (m_loader.joinable())
        m_loader.join(); // the load of a download stopped before it began: done or nearly
    m_loader = std::thread([this, loading = std::weak_ptr<Transfer>(transfer)] {
        if (loadCurl().isEmpty())
            initCurlOnce();
        QMetaObject::invokeMethod(
            this,
            [this, loading] {
                m_curlReady = true;
                const std::shared_ptr<Transfer> transfer = loading.lock();
                if (transfer && transfer == m_here)
                    startHere(transfer);
            },
            Qt::QueuedConnection);
    });
}

void THttpUrlGrabber::startHere(const std::shared_ptr<Transfer>& transfer) {
    m_here = transfer;
    if (!begin(*transfer))
        finishHere();
    post(); // libcurl has asked for its timer: the transfer begins from the event loop
}

void THttpUrlGrabber::watchSocket(qintptr socket, int what) {
    auto [watch, added] = m_watches.try_emplace(socket);
    auto& [read, write] = watch->second;
    if (what == CURL_POLL_REMOVE) {
        // Perhaps from inside the notifier's own signal: it goes once that is over.
        for (QSocketNotifier* notifier : {read, write}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        m_watches.erase(watch);
        return;
    }
    if (added) {
        read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(read, &QSocketNotifier::activated, this,
                [this, socket] { driveHere(socket, CURL_CSELECT_IN); });
        connect(write, &QSocketNotifier::activated, this,
                [this, socket] { driveHere(socket, CURL_CSELECT_OUT); });
    }
    read->setEnabled(what & CURL_POLL_IN);
    write->setEnabled(what & CURL_POLL_OUT);
}

void THttpUrlGrabber::driveHere(qintptr socket, int action) {
    CURLM* multi = static_cast<CURLM*>(m_ownerMulti.get());
    int running = 0;
    curl_multi_socket_action(multi, curl_socket_t(socket), action, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && m_here && message->easy_handle == m_here->easy)
            tryEndedHere(message->data.result);
    }
    post();
}

void THttpUrlGrabber::tryEndedHere(int result) {
    Transfer& transfer = *m_here;
    transfer.result = CURLcode(result);
    tryEnded(transfer);
    const RetryDecision next = nextTry(transfer);
    if (!next.again()) {
        finishHere();
        return;
    }
    m_retryTimer->start(next.delay);
}

void THttpUrlGrabber::retryHere() {
    if (!m_here)
        return;
    Transfer& transfer = *m_here;
    transfer.result = CURLE_OK;
    if (!prepareTry(transfer))
        transfer.failedInCallback = true;
    else if (curl_multi_add_handle(transfer.multi, transfer.easy) != CURLM_OK)
        transfer.result = CURLE_FAILED_INIT;
    else
        transfer.added = true;
    if (!transfer.added)
        finishHere();
    post();
}

// Ends the download running here at once; the worker's own is ended by the abort flag.
void THttpUrlGrabber::cancelHere() {
    if (!m_here)
        return;
    if (m_retryTimer)
        m_retryTimer->stop();
    if (m_here->added)
        tryEnded(*m_here);
    m_here->cancelled = true;
    finishHere();
}

void THttpUrlGrabber::finishHere() {
    finish(std::exchange(m_here, nullptr));
}

void THttpUrlGrabber::finish(const std::shared_ptr<Transfer>& shared) {
    Transfer& transfer = *shared;
    if (transfer.added) {
        curl_multi_remove_handle(transfer.multi, transfer.easy);
        transfer.added = false;
    }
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
                Transfer& t = *shared;
                QIODevice* stream = isBody ? static_cast<QIODevice*>(t.file.get()) : nullptr;
                QBuffer buffer(isBody ? &t.body : &t.errorPage);
                if (!stream || size == 0) {
                    buffer.open(QIODevice::ReadOnly);
                    stream = &buffer;
                }
                stream->seek(0);
                m_failureReason = failureOf(t);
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
