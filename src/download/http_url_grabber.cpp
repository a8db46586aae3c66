#include "download/http_url_grabber.h"

#include "download/large_buffer.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace quorvel {

namespace {

constexpr qint64 MaxReserve = qint64(1) << 30; // an announced length is a hint, not a promise
constexpr long ReceiveBufferSize = 64 * 1024;  // small enough to stay in the cache between copies
constexpr auto ProgressInterval = std::chrono::milliseconds(50);

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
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
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return QStringLiteral("Invalid address \"%1\"").arg(QString::fromUtf8(url));
    const QByteArray name(scheme);
    curl_free(scheme);
    if (name != "http" && name != "https")
        return QStringLiteral("%1 \"%2\" in \"%3\"")
            .arg(curlText(CURLE_UNSUPPORTED_PROTOCOL), QString::fromUtf8(name), QString::fromUtf8(url));
    return {};
}

} // namespace

struct THttpUrlGrabber::Transfer : std::enable_shared_from_this<Transfer> {
    THttpUrlGrabber* grabber = nullptr;
    QString url;
    QByteArray urlBytes;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::seconds stallTimeout{0};
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray body;
    bool setUpFailed = false;
    bool added = false; // the easy handle is in the grabber's multi handle
    bool connected = false;
    bool cancelled = false;
    bool failedInCallback = false;
    bool proceed = true; // the latest progress handler's answer
    qint64 total = 0;
    qint64 reported = 0; // position of the latest progress notification
    std::chrono::steady_clock::time_point lastReport;
    CURLcode result = CURLE_OK;
    int httpStatus = 0;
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

void THttpUrlGrabber::MultiDeleter::operator()(void* multi) const {
    curl_multi_cleanup(static_cast<CURLM*>(multi));
}

THttpUrlGrabber::THttpUrlGrabber(QObject* parent)
    : QObject(parent)
    , m_handoff(std::make_shared<Handoff>()) {
    initCurlOnce();
    m_multi.reset(curl_multi_init());
}

THttpUrlGrabber::~THttpUrlGrabber() {
    Stop();
}

void THttpUrlGrabber::setUrl(const QString& url) {
    if (Status() == gsStopped)
        m_url = url;
}

void THttpUrlGrabber::Start() {
    if (Status() != gsStopped || m_stopping > 0 || m_handling > 0)
        return;
    joinWorker(); // a worker that has handled its end notification only has its wake-up left
    m_abort = false;
    m_finished = false;
    m_endBegun = false;
    m_status = gsConnecting;
    auto transfer = std::make_shared<Transfer>();
    transfer->grabber = this;
    transfer->url = m_url;
    transfer->urlBytes = m_url.toUtf8();
    transfer->connectTimeout = m_connectTimeout;
    transfer->stallTimeout = m_stallTimeout;
    m_worker = std::thread([this, transfer] { run(transfer); });
}

void THttpUrlGrabber::requestAbort() {
    {
        std::lock_guard lock(m_handoff->mutex);
        m_abort = true;
    }
    m_handoff->changed.notify_all();
    if (m_multi)
        curl_multi_wakeup(m_multi.get());
}

void THttpUrlGrabber::Stop() {
    if (!m_worker.joinable())
        return;
    ++m_stopping;
    requestAbort();
    // Not an event loop: one told to exit (QCoreApplication::exit() reaches every loop) returns at once.
    // The worker posts its wake-up after it has finished, so this never sleeps past its end.
    while (!(m_finished && m_endBegun))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (m_worker.joinable())
        m_worker.join();
    --m_stopping;
}

void THttpUrlGrabber::joinWorker() {
    if (Status() == gsStopped && m_worker.joinable())
        m_worker.join();
}

void THttpUrlGrabber::deliver(Delivery kind, std::function<void()> handler) {
    auto handled = std::make_shared<bool>(false);
    auto signal = Handoff::whenReleased(m_handoff, handled);
    QMetaObject::invokeMethod(
        this,
        [this, kind, guard = QPointer<THttpUrlGrabber>(this), handler = std::move(handler),
         signal = std::move(signal)] {
            // Not begun before the stop: the worker has moved on, and Status would no longer match it.
            if (kind == Delivery::Notice && m_abort)
                return;
            if (kind == Delivery::End)
                m_endBegun = true;
            ++m_handling;
            try {
                handler();
            } catch (...) {
                // A handler's failure ends the handling of this notification, never the download.
            }
            if (!guard)
                return; // the handler destroyed the grabber, which stopped the worker first
            --m_handling;
            if (kind == Delivery::End)
                m_status = gsStopped;
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_handoff->mutex);
    m_handoff->changed.wait(lock, [&] { return *handled || m_abort; });
}

bool THttpUrlGrabber::notifyProgress(const std::shared_ptr<Transfer>& transfer, qint64 position) {
    transfer->proceed = true;
    const qint64 total = transfer->total;
    deliver(Delivery::Notice, [this, transfer, position, total] {
        if (OnProgress)
            OnProgress(this, position, total, transfer->url, transfer->proceed);
    });
    transfer->reported = position;
    transfer->lastReport = std::chrono::steady_clock::now();
    return m_abort ? false : transfer->proceed;
}

void THttpUrlGrabber::run(const std::shared_ptr<Transfer>& transfer) {
    QString error;
    if (!setUp(*transfer, error)) {
        transfer->setUpFailed = true;
        deliver(Delivery::Notice, [this, error] {
            if (OnError)
                OnError(this, error);
        });
    } else {
        deliver(Delivery::Notice, [this] {
            if (OnStatusChange)
                OnStatusChange(this);
        });
        perform(*transfer);
    }
    finish(transfer);
}

bool THttpUrlGrabber::setUp(Transfer& transfer, QString& error) {
    error = checkAddress(transfer.urlBytes);
    if (!error.isEmpty())
        return false;
    transfer.easy.reset(curl_easy_init());
    if (!transfer.easy) {
        error = curlText(CURLE_FAILED_INIT);
        return false;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    transfer.headers.reset(headers);
    if (headers && !(headers = curl_slist_append(headers, "Pragma: no-cache")))
        transfer.headers.reset();
    if (!transfer.headers) {
        error = curlText(CURLE_OUT_OF_MEMORY);
        return false;
    }

    CURL* easy = transfer.easy.get();
    auto write = +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto& t = *static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        try {
            if (t.body.isEmpty()) {
                curl_off_t length = -1;
                curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                t.total = length > 0 ? qint64(length) : 0;
                if (t.total > 0) {
                    t.body.reserve(std::min(t.total, MaxReserve));
                    adviseLargeBuffer(t.body.data(), t.body.capacity());
                }
            }
            t.body.append(data, qsizetype(bytes));
        } catch (...) {
            t.failedInCallback = true;
            return 0;
        }
        THttpUrlGrabber& g = *t.grabber;
        const auto now = std::chrono::steady_clock::now();
        if (t.reported == 0 || now - t.lastReport >= ProgressInterval) {
            if (!g.notifyProgress(t.shared_from_this(), t.body.size()))
                g.m_abort = true;
        }
        if (g.m_abort) {
            t.cancelled = true;
            return 0;
        }
        return bytes;
    };
    // Connected and about to send the request: from here on the download can be cancelled as "grabbing".
    auto prereq = +[](void* user, char*, char*, int, int) -> int {
        auto& t = *static_cast<Transfer*>(user);
        t.connected = true;
        t.grabber->m_status = gsGrabbing;
        return CURL_PREREQFUNC_OK;
    };

    const CURLcode codes[] = {
        curl_easy_setopt(easy, CURLOPT_URL, transfer.urlBytes.constData()),
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer),
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L),
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0)),
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get()),
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "JEDI-VCL"),
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L),
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L),
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(transfer.connectTimeout.count())),
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L),
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(transfer.stallTimeout.count())),
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, ReceiveBufferSize),
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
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
    if (!m_multi) {
        error = curlText(CURLE_FAILED_INIT);
        return false;
    }
    if (CURLMcode rc = curl_multi_add_handle(static_cast<CURLM*>(m_multi.get()), easy); rc != CURLM_OK) {
        error = QString::fromUtf8(curl_multi_strerror(rc));
        return false;
    }
    transfer.added = true;
    return true;
}

void THttpUrlGrabber::perform(Transfer& transfer) {
    CURLM* multi = m_multi.get();
    CURL* easy = transfer.easy.get();
    int running = 1;
    transfer.result = CURLE_OK;
    while (running && !m_abort) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            transfer.result = CURLE_RECV_ERROR;
            break;
        }
        if (running && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            transfer.result = CURLE_RECV_ERROR;
            break;
        }
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            transfer.result = message->data.result;
    }
    if (m_abort)
        transfer.cancelled = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.httpStatus = int(status);
}

void THttpUrlGrabber::finish(const std::shared_ptr<Transfer>& transfer) {
    if (transfer->added) {
        curl_multi_remove_handle(m_multi.get(), transfer->easy.get());
        transfer->added = false;
    }
    // A request that could not be set up has no body to hand over, not even an empty one.
    const bool handOver = !transfer->setUpFailed && !transfer->cancelled && !m_abort;
    if (handOver) {
        const bool complete = transfer->result == CURLE_OK && !transfer->failedInCallback;
        if (!complete) {
            transfer->body = QByteArray();
            transfer->httpStatus = 0;
        }
        // The last figures, or a position of 0 that withdraws the chunks of a failed transfer.
        if (transfer->reported != transfer->body.size())
            notifyProgress(transfer, transfer->body.size());
    }
    m_status = gsStopping;
    if (handOver && !m_abort) {
        deliver(Delivery::Notice, [this, transfer] {
            QBuffer stream(&transfer->body);
            stream.open(QIODevice::ReadOnly);
            if (OnDoneStream)
                OnDoneStream(this, &stream, transfer->body.size(), transfer->url, transfer->httpStatus);
        });
    }
    deliver(Delivery::End, [this] {
        if (OnStatusChange)
            OnStatusChange(this);
    });
    m_finished = true;
    // The one wake-up after the end: an idle moment follows, and a Stop waiting for the worker returns.
    QMetaObject::invokeMethod(
        this,
        [this] {
            joinWorker();
            emit workerEnded();
        },
        Qt::QueuedConnection);
}

} // namespace quorvel
