#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel {

class CurlTransfer;
class DriverHost;

// Runs downloads into files (installers) on a thread of its own, started by the first and kept until the
// driver goes, so that receiving, writing and hashing gigabytes never holds up the window. libcurl is
// loaded there by the first download. Its own multi handle keeps the installers' connection between
// downloads. It blocks in libcurl's poll, where it also hands the notifications it has queued to the owner's
// thread; a stop (the abort flag, then wake()) ends the poll and a wait before the next try at once.
class WorkerDriver {
public:
    WorkerDriver(DriverHost& host, const std::atomic<bool>& abort);
    ~WorkerDriver();
    WorkerDriver(const WorkerDriver&) = delete;
    WorkerDriver& operator=(const WorkerDriver&) = delete;

    // Hands the download over; the previous one must have been put down (busy() false).
    void start(std::shared_ptr<CurlTransfer> transfer);
    // Ends libcurl's poll, so that the thread sees the abort flag.
    void wake();
    // A download was handed over and the thread has not yet put it down.
    bool busy() const;
    void waitUntilIdle();
    // Ends the thread once it has put its download down; the multi handle stays until the driver goes.
    void quit();

private:
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };

    void serve();
    void run(const std::shared_ptr<CurlTransfer>& transfer);
    void performTries(CurlTransfer& transfer);
    void perform(CurlTransfer& transfer);
    bool waitBeforeRetry(std::chrono::milliseconds delay);

    DriverHost& m_host;
    const std::atomic<bool>& m_abort;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<CurlTransfer> m_next;
    bool m_busy = false;
    bool m_quit = false;
    std::mutex m_multiMutex; // wake() reads the handle on the owner's thread
    std::unique_ptr<CURLM, MultiDeleter> m_multi;
    std::thread m_thread;
};

} // namespace quorvel
