/*
 * Carries one download at a time through its tries on a worker thread. m_next and m_busy, both
 * under m_mutex, make the hand-over: m_next is emptied when the worker takes the transfer, while
 * m_busy stays set until it has let go of it. The abort flag is read between blocking polls, so a
 * stop takes effect at the next check.
 */
#include "download/worker_driver.h"

#include "download/curl_transfer.h"
#include "download/driver_host.h"

namespace quorvel {

namespace {
constexpr auto StaleAge = std::chrono::hours(24);
}

WorkerDriver::WorkerDriver(DriverHost& host, const std::atomic<bool>& abort)
    : m_host(host)
    , m_abort(abort) {}

WorkerDriver::~WorkerDriver() {
    quit();
}

void WorkerDriver::start(std::shared_ptr<CurlTransfer> transfer) {
    // The thread may run before m_next is set: serve() waits on a condition, so it just sleeps
    // until the hand-over.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { serve(); });
    {
        std::lock_guard lock(m_mutex);
        m_next = std::move(transfer);
        m_busy = true;
    }
    m_changed.notify_all();
}

void WorkerDriver::wake() {
    // Held through the wakeup call too, as run() may be storing the handle just then; before that
    // there is no poll to end.
    std::lock_guard lock(m_multiMutex);
    if (m_multi)
        curl_multi_wakeup(m_multi.get()); // also ends a wait before the next try
}

bool WorkerDriver::busy() const {
    std::lock_guard lock(m_mutex);
    return m_busy;
}

void WorkerDriver::waitUntilIdle() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
}

void WorkerDriver::quit() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void WorkerDriver::serve() {
    for (;;) {
        std::shared_ptr<CurlTransfer> transfer;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_next || m_quit; });
            // m_next is looked at before m_quit counts, so a download handed over before quit() is
            // still run and finished.
            if (!m_next)
                return;
            transfer = std::move(m_next);
        }
        run(transfer);
        transfer.reset(); // a body or file no handler holds goes before the download counts as put down
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_changed.notify_all();
    }
}

void WorkerDriver::run(const std::shared_ptr<CurlTransfer>& transfer) {
    if (transfer->removeStale)
        TempDownloadFile::removeStale(transfer->folder, StaleAge);
    // The first download loads libcurl here, off the owner's thread.
    const QString error = readyCurl();
    if (error.isEmpty() && !m_multi) {
        // Made outside the lock, so that wake() waits for no more than the move. Only this thread
        // writes m_multi, hence its own reads need no lock.
        std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
        std::lock_guard lock(m_multiMutex);
        m_multi = std::move(multi);
    }
    transfer->multi = m_multi.get();
    if (m_host.begin(*transfer, error))
        performTries(*transfer);
    // Reached even when begin() refuses, so each download taken gets its finish() before m_busy
    // falls.
    m_host.finish(transfer);
}

void WorkerDriver::performTries(CurlTransfer& transfer) {
    for (;;) {
        perform(transfer);
        const RetryDecision next = transfer.nextTry();
        if (!next.again())
            return;
        if (!waitBeforeRetry(next.delay)) {
            transfer.cancelled = true;
            return;
        }
        if (!transfer.prepareTry()) {
            transfer.failedInCallback = true;
            return;
        }
    }
}

// Sleeps in slices of at most a second, posting before each: a delay of 2500 ms takes slices of
// about 1000, 1000 and 500. A wakeup merely ends a slice; the loop then returns false on an abort
// or sleeps out the rest.
bool WorkerDriver::waitBeforeRetry(std::chrono::milliseconds delay) {
    const auto end = std::chrono::steady_clock::now() + delay;
    while (!m_abort) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        m_host.post();
        curl_multi_poll(m_multi.get(), nullptr, 0, int(std::min<qint64>(left.count(), 1000)), nullptr);
    }
    return false;
}

void WorkerDriver::perform(CurlTransfer& transfer) {
    CURLM* multi = transfer.multi;
    transfer.result = CURLE_OK;
    // The first try's handle was added while setting up; a finished transfer must be added anew.
    if (!transfer.added && !transfer.attach()) {
        transfer.result = CURLE_FAILED_INIT;
        // This path skips tryEnded(), so the try is counted here.
        ++transfer.triesDone;
        return;
    }
    int running = 1;
    while (running && !m_abort) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            transfer.result = CURLE_RECV_ERROR;
            break;
        }
        // Without this check a finished transfer would sit in the poll for up to a second.
        if (!running)
            break;
        m_host.post();
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            transfer.result = CURLE_RECV_ERROR;
            break;
        }
    }
    int queued = 0;
    // The multi handle outlives a download, so only a message for this transfer's own handle may
    // set the result.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.easy)
            transfer.result = message->data.result;
    }
    transfer.tryEnded();
}

} // namespace quorvel
