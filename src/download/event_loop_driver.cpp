#include "download/event_loop_driver.h"

#include "download/curl_transfer.h"
#include "download/driver_host.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

namespace quorvel {

EventLoopDriver::EventLoopDriver(DriverHost& host, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_curlTimer(new QTimer(this))
    , m_retryTimer(new QTimer(this)) {
    m_curlTimer->setSingleShot(true);
    connect(m_curlTimer, &QTimer::timeout, this, [this] { drive(qintptr(CURL_SOCKET_TIMEOUT), 0); });
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setTimerType(Qt::PreciseTimer); // a server's Retry-After is waited out in full
    connect(m_retryTimer, &QTimer::timeout, this, &EventLoopDriver::retry);
}

EventLoopDriver::~EventLoopDriver() {
    joinLoader(); // its word that it is done goes with this object
    if (m_multi) {
        // Its cached connections close now; their notifiers go with this object.
        curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
        m_multi.reset();
    }
}

void EventLoopDriver::joinLoader() {
    if (m_loader.joinable())
        m_loader.join();
}

// Loading libcurl and initialising it and OpenSSL take some tens of milliseconds, once: not on this thread.
// Nothing is told before the download has been set up, so that a missing libcurl still ends it in the
// "cannot be set up" order; a cancel meanwhile ends it as any other.
void EventLoopDriver::start(const std::shared_ptr<CurlTransfer>& transfer) {
    if (m_curlReady) {
        startHere(transfer);
        return;
    }
    m_here = transfer;
    joinLoader(); // the load of a download stopped before it began: done or nearly
    m_loader = std::thread([this, loading = std::weak_ptr<CurlTransfer>(transfer)] {
        readyCurl();
        QMetaObject::invokeMethod(
            this,
            [this, loading] {
                m_curlReady = true;
                const std::shared_ptr<CurlTransfer> transfer = loading.lock();
                if (transfer && transfer == m_here)
                    startHere(transfer);
            },
            Qt::QueuedConnection);
    });
}

void EventLoopDriver::startHere(const std::shared_ptr<CurlTransfer>& transfer) {
    m_here = transfer;
    const QString error = readyCurl(); // loaded beforehand: only its outcome
    transfer->multi = error.isEmpty() ? multi() : nullptr;
    if (!m_host.begin(*transfer, error))
        finish();
    m_host.post(); // libcurl has asked for its timer: the transfer begins from the event loop
}

CURLM* EventLoopDriver::multi() {
    if (m_multi)
        return m_multi.get();
    m_multi.reset(curl_multi_init());
    if (!m_multi)
        return nullptr;
    auto onSocket = +[](CURL*, curl_socket_t socket, int what, void* driver, void*) -> int {
        static_cast<EventLoopDriver*>(driver)->watchSocket(qintptr(socket), what);
        return 0;
    };
    auto onTimer = +[](CURLM*, long milliseconds, void* driver) -> int {
        QTimer* timer = static_cast<EventLoopDriver*>(driver)->m_curlTimer;
        if (milliseconds < 0)
            timer->stop();
        else
            timer->start(int(std::min<long>(milliseconds, 24L * 3600 * 1000)));
        return 0;
    };
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERFUNCTION, onTimer);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERDATA, this);
    return m_multi.get();
}

void EventLoopDriver::watchSocket(qintptr socket, int what) {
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
        connect(read, &QSocketNotifier::activated, this, [this, socket] { drive(socket, CURL_CSELECT_IN); });
        connect(write, &QSocketNotifier::activated, this,
                [this, socket] { drive(socket, CURL_CSELECT_OUT); });
    }
    read->setEnabled(what & CURL_POLL_IN);
    write->setEnabled(what & CURL_POLL_OUT);
}

void EventLoopDriver::drive(qintptr socket, int action) {
    CURLM* handle = m_multi.get();
    int running = 0;
    curl_multi_socket_action(handle, curl_socket_t(socket), action, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(handle, &queued)) {
        if (message->msg == CURLMSG_DONE && m_here && message->easy_handle == m_here->easy)
            tryEnded(message->data.result);
    }
    m_host.post();
}

void EventLoopDriver::tryEnded(CURLcode result) {
    CurlTransfer& transfer = *m_here;
    transfer.result = result;
    transfer.tryEnded();
    const RetryDecision next = transfer.nextTry();
    if (!next.again()) {
        finish();
        return;
    }
    m_retryTimer->start(next.delay);
}

void EventLoopDriver::retry() {
    if (!m_here)
        return;
    CurlTransfer& transfer = *m_here;
    transfer.result = CURLE_OK;
    if (!transfer.prepareTry())
        transfer.failedInCallback = true;
    else if (!transfer.attach())
        transfer.result = CURLE_FAILED_INIT;
    if (!transfer.added)
        finish();
    m_host.post();
}

void EventLoopDriver::cancel() {
    if (!m_here)
        return;
    m_retryTimer->stop();
    if (m_here->added)
        m_here->tryEnded();
    m_here->cancelled = true;
    finish();
}

void EventLoopDriver::finish() {
    m_host.finish(std::exchange(m_here, nullptr));
}

} // namespace quorvel
