#pragma once

#include <QObject>

#include <curl/curl.h>

#include <map>
#include <memory>
#include <thread>

class QSocketNotifier;
class QTimer;

namespace quorvel {

class CurlTransfer;
class DriverHost;

// Runs downloads kept in memory (lists, signatures, pictures) on the thread that owns it, driven by that
// thread's event loop through libcurl's socket interface: a socket notifier per socket, a timer for
// libcurl's timeout and one for the wait before the next try. A check's many small downloads then cost no
// hand-over between threads. Each step runs from the event loop when libcurl's sockets or timers call for
// it; cancel() ends the download at once. Its own multi handle keeps the connection (and TLS session) of
// these downloads; a new connection's TLS handshake, which reads the certificate store, holds the thread up
// once for some tens of milliseconds.
//
// libcurl is never loaded on this thread: a short-lived thread loads it and initialises it and OpenSSL
// (some tens of milliseconds, once) before the first download starts here.
class EventLoopDriver : public QObject {
public:
    EventLoopDriver(DriverHost& host, QObject* parent);
    ~EventLoopDriver() override;

    void start(const std::shared_ptr<CurlTransfer>& transfer);
    // Ends the download running here, if any, through its end.
    void cancel();
    // Waits for the thread that loads libcurl, if it still runs.
    void joinLoader();

private:
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };

    void startHere(const std::shared_ptr<CurlTransfer>& transfer);
    CURLM* multi();                         // made with the first download, after libcurl has been loaded
    void drive(qintptr socket, int action); // libcurl's socket (or its timeout) is due
    void watchSocket(qintptr socket, int what);
    void tryEnded(CURLcode result);
    void retry();
    void finish();

    DriverHost& m_host;
    bool m_curlReady = false; // libcurl has been loaded (or found missing)
    std::thread m_loader;
    std::shared_ptr<CurlTransfer> m_here; // the download running here
    std::unique_ptr<CURLM, MultiDeleter> m_multi;
    std::map<qintptr, std::pair<QSocketNotifier*, QSocketNotifier*>> m_watches; // read, write; children
    QTimer* m_curlTimer = nullptr;                                              // libcurl's timeout
    QTimer* m_retryTimer = nullptr; // the wait before the next try
};

} // namespace quorvel
