/*
 * Performs one HTTP GET with libcurl and returns when it has ended. A single easy handle is driven
 * through the multi interface, and its header and body callbacks share a Transfer that ties the
 * request to the result being built. The body callback stores the data, passes it on or stops the
 * transfer, and sets a flag when it stops, since libcurl reports both kinds of stop as the same
 * write error. After the loop, the flags and libcurl's code decide the error text.
 */
#include "http_fetch.h"

#include "download/curl_transfer.h"

#include <curl/curl.h>

#include <memory>

namespace quorvel::publish {

namespace {

// Holds references, so the request and the result must outlive the transfer; fetch sees to that by
// blocking.
struct Transfer {
    const FetchRequest& request;
    FetchResult& result;
    bool tooLarge = false;
    bool enough = false; // a server that ignores the range sends the whole file: its start is enough
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const qsizetype length = qsizetype(size * count);
    // Counted before a piece can be refused, so received may be larger than the stored body.
    transfer->result.received += length;
    if (transfer->request.firstByteOnly) {
        // Taking fewer bytes than offered makes libcurl end with CURLE_WRITE_ERROR. This flag lets
        // fetch tell that wanted stop from a real failure, also when the server did send just one
        // byte.
        transfer->enough = true;
        return 0;
    }
    if (transfer->request.sink) {
        transfer->request.sink(data, length);
        return size * count;
    }
    // Checked before appending, so the body stays within the bound: with maxBytes 100 and 90 bytes
    // held, a piece of 10 fits and a piece of 11 ends the transfer.
    if (transfer->result.body.size() + length > transfer->request.maxBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->result.body.append(data, length);
    return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    const QByteArray lower = line.toLower();
    if (lower.startsWith("http/"))
        transfer->result.size = -1; // a redirect's headers do not count
    else if (lower.startsWith("content-range:")) {
        // "Content-Range: bytes 0-0/1234" gives 1234. A total of "*" is not a number, so the size
        // stays unknown.
        const qsizetype slash = line.lastIndexOf('/');
        bool ok = false;
        const qint64 total = slash > 0 ? line.mid(slash + 1).trimmed().toLongLong(&ok) : -1;
        if (ok)
            transfer->result.size = total;
    }
    return size * count;
}

} // namespace

FetchResult fetch(const FetchRequest& request) {
    FetchResult result;
    result.error = readyCurl();
    if (!result.error.isEmpty())
        return result;
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(), curl_multi_cleanup);
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
        curl_slist_append(nullptr, "Cache-Control: no-cache"), curl_slist_free_all);
    if (!easy || !multi || !headers) {
        result.error = QStringLiteral("libcurl could not start a transfer");
        return result;
    }
    headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
    Transfer transfer{request, result};
    const QByteArray url = request.url.toUtf8();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "JEDI-VCL");
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    // Gives up after 60 seconds below one byte per second. There is no limit on the total time, so
    // a slow download that keeps moving may finish.
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer);
    if (request.firstByteOnly)
        curl_easy_setopt(easy.get(), CURLOPT_RANGE, "0-0");

    // The program's loader forwards the multi interface (its transfers run from an event loop); one
    // transfer polled to its end is the blocking call.
    curl_multi_add_handle(multi.get(), easy.get());
    int running = 1;
    CURLcode code = CURLE_OK;
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        // Sleeps until a socket is ready, for at most a second, instead of spinning.
        if (running > 0)
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    int queued = 0;
    // The outcome of the transfer comes only in this message. It is read before the handle is
    // removed, because removal drops its messages.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE)
            code = message->data.result;
    }
    curl_multi_remove_handle(multi.get(), easy.get());

    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &result.status);
    // Asked first, because the code is a write error here too. A status such as 404 is no error at
    // this point: it is left to the caller in status.
    if (transfer.tooLarge)
        result.error = QStringLiteral("larger than %1 bytes").arg(request.maxBytes);
    else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.enough))
        result.error =
            errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
    // Only a 200 answer has the whole file's length here. In a 206 answer to the one-byte range
    // the content length is 1, and the total comes from Content-Range.
    if (result.size < 0 && result.status == 200) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0)
            result.size = length;
    }
    return result;
}

} // namespace quorvel::publish
