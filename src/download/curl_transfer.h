#pragma once

#include "download/http_url_grabber.h"
#include "download/response_headers.h"
#include "download/retry_rules.h"
#include "download/temp_download_file.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {

// Loads libcurl if that has not happened yet (curl_on_demand.h) and runs its global initialisation, once
// for the process (std::call_once), so that it never races with another thread's use of libcurl; it is
// never undone. Empty when libcurl is there, else why nothing can be downloaded.
QString readyCurl();

// One download on one easy handle, over all its tries: the request's options, libcurl's callbacks and the
// body they collect, in memory (omStream) or in a new file hashed on the way (omFile). It knows no threads:
// everything here runs on the thread that drives the multi handle it was added to, and it reports through
// its hooks, called there.
//
// Before the body of an omFile download is written, its announced length is checked against the free
// space of the folder's file system; too little is a refusal (no other try). A body of unknown length is
// written only while spaceMargin stays free, and refused the same way once it would not.
class CurlTransfer {
public:
    struct Hooks {
        // Connected and about to send the request, or about to wait for the next try: from here on the
        // download can be cancelled as under way.
        std::function<void(CurlTransfer&)> underWay;
        // The previous address failed and url now names the next one (a mirror), not yet tried.
        std::function<void(CurlTransfer&)> movedOn;
        // More of the body has arrived; called once the position passes the one last reported and
        // ProgressInterval has passed since.
        std::function<void(CurlTransfer&, qint64 position)> progressed;
        // A try has ended; what its answer asked with Retry-After (-1 ms: nothing).
        std::function<void(std::chrono::milliseconds retryAfter)> answered;
        // A fraction in [0, 1) that places the next wait within its delay.
        std::function<double()> draw;
        const std::atomic<bool>* abort = nullptr; // a stop was asked for: the transfer ends at its next step
    };

    static constexpr auto ProgressInterval = std::chrono::milliseconds(50);

    // The request, as Start found the grabber's settings.
    QString url;
    QByteArray urlBytes;
    TOutputMode mode = omStream;
    qint64 memoryLimit = THttpUrlGrabber::MemoryLimit;
    QString folder;
    std::vector<std::chrono::milliseconds> delays;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::seconds stallTimeout{0};
    long lowSpeedLimit = 0;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    qint64 spaceMargin = 0;
    bool removeStale = false;       // the first file download: partial files of an abrupt end go first
    QList<QByteArray> extraHeaders; // the caller's, sent with every try
    QStringList mirrors;            // the addresses after url, tried in turn
    Hooks hooks;

    // Sets easy up for the first try and adds it to multi (the driver's); empty when done, else why it
    // cannot be.
    QString setUp(CURL* easy);
    // The request headers and options of the next try; false when they cannot be set.
    bool prepareTry();
    // Adds the handle to its multi handle for another try.
    bool attach();
    // Takes the handle out of its multi handle, if it is in.
    void detach();
    // Reads the answer's status after a try (result set by its driver) and takes the handle out.
    void tryEnded();
    // After a try: what comes next, the transfer made ready for it (the next address, a start over).
    RetryDecision nextTry();
    // Why the download brought no body, in plain words, ending with the address tried last; empty when it
    // brought one.
    QString failure() const;

    // The body so far, over all tries.
    qint64 have() const { return file ? file->written() : body.size(); }

    CURLM* multi = nullptr; // set by the driver
    CURL* easy = nullptr;
    bool added = false; // the easy handle is in the multi handle
    int triesDone = 0;
    CURLcode result = CURLE_OK;
    int httpStatus = 0;
    ResponseHeaders response;               // the final answer of the current try
    QByteArray body;                        // omStream
    std::unique_ptr<TempDownloadFile> file; // omFile
    QByteArray errorPage;                   // of an answer that is not 2xx
    qint64 total = 0;                       // the body's announced length; 0: unknown

    bool setUpFailed = false;
    bool cancelled = false;
    bool failedInCallback = false; // too large, cannot be written: no other try would help
    QString refusal;               // told through OnError; no other try

    // The owner's bookkeeping of what it has told of this download.
    TJvGrabberStatus status = gsConnecting;
    qint64 reported = 0; // position of the latest progress notification
    std::chrono::steady_clock::time_point lastReport;

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* transfer);
    static size_t onWrite(char* data, size_t size, size_t count, void* transfer);
    static int onPrerequest(void* transfer, char*, char*, int, int);
    size_t write(const char* data, qint64 bytes);
    bool aborted() const { return hooks.abort && *hooks.abort; }
    bool beginBody();
    bool refuseUnlessFree(qint64 needed);
    bool keepsMarginFree();

    qsizetype m_nextMirror = 0;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> m_headers{nullptr, curl_slist_free_all};
    QByteArray m_range;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    long m_osError = 0; // the system's error number of a failed connection
    qint64 m_nextSpaceCheck =
        0; // of a body of unknown length: the position at which free space is asked again
    std::chrono::milliseconds m_retryAfter{-1}; // what the current try's answer asked
    QByteArray m_validator;                     // for If-Range: of the answer that fed the body
    bool m_rangesAccepted = false;              // that answer said "Accept-Ranges: bytes"
    bool m_resuming = false;                    // this try asked for the rest only
    bool m_startOver = false; // the answer does not continue the body: try again from its start
    bool m_bodyBegun = false;
    bool m_isBody = false; // a 2xx answer: its bytes are the download's; else an error page
};

} // namespace quorvel
