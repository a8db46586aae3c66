#include "download/curl_transfer.h"

#include "download/curl_on_demand.h"
#include "download/transfer_failure.h"
#include "download/url_file_name.h"
#include "platform/file_system.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace quorvel {

namespace {

constexpr long ReceiveBufferSize = 256 * 1024; // fewer, larger writes into an installer's file
// Free space is asked again after this many bytes of a body of unknown length: statvfs is cheap, but not
// free.
constexpr qint64 SpaceCheckInterval = qint64(1) << 20;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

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

QString readyCurl() {
    QString error = loadCurl();
    if (error.isEmpty()) {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }
    return error;
}

QString CurlTransfer::setUp(CURL* easyHandle) {
    QString error = checkAddress(urlBytes);
    if (!error.isEmpty())
        return error;
    if (!easyHandle || !multi)
        return curlText(CURLE_FAILED_INIT);
    easy = easyHandle;
    // Forgets the previous download's options; its connection, TLS session and DNS entries stay.
    curl_easy_reset(easy);
    const CURLcode codes[] = {
        curl_easy_setopt(easy, CURLOPT_URL, urlBytes.constData()),
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer),
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L),
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "JEDI-VCL"),
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L),
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L),
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeout.count())),
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, lowSpeedLimit)),
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(stallTimeout.count())),
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader),
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this),
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onWrite),
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this),
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CurlTransfer::onPrerequest),
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, this),
    };
    for (CURLcode code : codes) {
        if (code != CURLE_OK)
            return curlText(code);
    }
    // HTTP/2 where the server offers it over TLS. A libcurl built without it (the Windows build's) refuses
    // the option: it then speaks HTTP/1.1, which every server does.
    if (curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS)) != CURLE_OK)
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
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
        const CURLcode code = value.isEmpty() ? CURLE_OK : curl_easy_setopt(easy, option, value.constData());
        // A TLS library without the option (Windows' own has no certificate folder) keeps the system's store.
        if (code != CURLE_OK && code != CURLE_NOT_BUILT_IN && code != CURLE_UNKNOWN_OPTION)
            return curlText(CURLE_SSL_CACERT_BADFILE);
    }
    if (!prepareTry())
        return curlText(CURLE_OUT_OF_MEMORY);
    if (CURLMcode rc = curl_multi_add_handle(multi, easy); rc != CURLM_OK)
        return QString::fromUtf8(curl_multi_strerror(rc));
    added = true;
    return {};
}

// The request headers of one try: never an answer from a cache, and the rest only when the body can be
// continued.
bool CurlTransfer::prepareTry() {
    m_resuming = have() > 0 && m_rangesAccepted && !m_validator.isEmpty();
    response = {};
    m_bodyBegun = false;
    m_isBody = false;
    m_retryAfter = std::chrono::milliseconds(-1);
    errorPage.clear();
    m_startOver = false;
    QByteArray ifRange = "If-Range: " + m_validator;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
        curl_slist_append(nullptr, "Cache-Control: no-cache"), curl_slist_free_all);
    const auto append = [&headers](const char* line) {
        if (headers && line && !curl_slist_append(headers.get(), line))
            headers.reset();
    };
    append("Pragma: no-cache");
    append(m_resuming ? ifRange.constData() : nullptr);
    for (const QByteArray& line : extraHeaders)
        append(line.constData());
    if (!headers)
        return false;
    m_headers = std::move(headers);
    m_range = m_resuming ? QByteArray::number(have()) + '-' : QByteArray();
    // Each try gets what is left of the download's time.
    long timeout = 0;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        timeout = long(std::max<qint64>(1, left.count()));
    }
    // What came over TLS is never continued in the clear; set for each try, since a mirror may differ.
    const bool secure = urlBytes.toLower().startsWith("https:");
    return curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_URL, urlBytes.constData()) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers.get()) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_RANGE, m_resuming ? m_range.constData() : nullptr) == CURLE_OK;
}

bool CurlTransfer::attach() {
    added = curl_multi_add_handle(multi, easy) == CURLM_OK;
    return added;
}

void CurlTransfer::detach() {
    if (added) {
        curl_multi_remove_handle(multi, easy);
        added = false;
    }
}

void CurlTransfer::tryEnded() {
    if (aborted())
        cancelled = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    httpStatus = int(status);
    m_osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &m_osError);
    m_retryAfter = retryAfter(response.retryAfter, QDateTime::currentDateTimeUtc());
    if (hooks.answered)
        hooks.answered(m_retryAfter);
    detach();
    ++triesDone;
}

RetryDecision CurlTransfer::nextTry() {
    TryOutcome outcome;
    outcome.result = result;
    outcome.httpStatus = httpStatus;
    outcome.final = cancelled || aborted() || !refusal.isEmpty() || failedInCallback;
    outcome.resuming = m_resuming;
    outcome.startOver = m_startOver;
    outcome.retryAfter = m_retryAfter;
    TriesLeft left;
    left.mirror = m_nextMirror < mirrors.size();
    if (size_t(triesDone) <= delays.size())
        left.delay = delays[size_t(triesDone) - 1];
    if (deadline != std::chrono::steady_clock::time_point::max())
        left.time = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
    const RetryDecision next = decideRetry(outcome, left, hooks.draw ? hooks.draw() : 0.0);
    if (next.step == NextStep::NextMirror) {
        url = mirrors[m_nextMirror++];
        urlBytes = url.toUtf8();
        --triesDone;
        if (hooks.movedOn)
            hooks.movedOn(*this);
    } else if (next.step == NextStep::StartOver) {
        m_validator.clear(); // the next answer must be the whole body
        m_rangesAccepted = false;
    }
    if (next.incomplete)
        result = CURLE_PARTIAL_FILE; // what had arrived cannot be completed
    if (next.again() && hooks.underWay)
        hooks.underWay(*this);
    return next;
}

QString CurlTransfer::failure() const {
    QString reason;
    if (result != CURLE_OK) {
        if (failedInCallback)
            reason = mode == omStream ? QStringLiteral("The answer is larger than 16 MiB.")
                                      : QStringLiteral("The file could not be written.");
        else
            reason = plainReason(result, m_osError, QByteArray(m_errorBuffer), QUrl(url));
    } else {
        reason = answerReason(httpStatus);
    }
    if (reason.isEmpty())
        return {};
    return reason + QStringLiteral(" Address tried last: ") + url;
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<CurlTransfer*>(user);
    const size_t bytes = size * count;
    if (t.response.read(QByteArray(data, qsizetype(bytes)))) {
        t.m_bodyBegun = false;
        t.m_isBody = false;
    }
    return bytes;
}

size_t CurlTransfer::onWrite(char* data, size_t size, size_t count, void* user) {
    return static_cast<CurlTransfer*>(user)->write(data, qint64(size * count));
}

// Connected and about to send the request: from here on the download can be cancelled as "grabbing".
int CurlTransfer::onPrerequest(void* user, char*, char*, int, int) {
    auto& t = *static_cast<CurlTransfer*>(user);
    if (t.hooks.underWay)
        t.hooks.underWay(t);
    return CURL_PREREQFUNC_OK;
}

size_t CurlTransfer::write(const char* data, qint64 bytes) {
    try {
        if (!m_bodyBegun && !beginBody())
            return 0;
        if (!m_isBody) {
            if (errorPage.size() + bytes > THttpUrlGrabber::MemoryLimit) {
                failedInCallback = true;
                return 0;
            }
            errorPage.append(data, qsizetype(bytes));
        } else if (file) {
            if (total <= 0 && !keepsMarginFree())
                return 0;
            if (!file->append(data, bytes)) {
                failedInCallback = true;
                return 0;
            }
        } else {
            if (body.size() + bytes > memoryLimit) {
                failedInCallback = true;
                return 0;
            }
            body.append(data, qsizetype(bytes));
        }
    } catch (...) {
        failedInCallback = true;
        return 0;
    }
    // Error pages are not the download's progress; a body that starts over again is reported only once it
    // has passed the position already shown.
    const qint64 position = have();
    const auto now = std::chrono::steady_clock::now();
    if (m_isBody && position > reported && (reported == 0 || now - lastReport >= ProgressInterval) &&
        hooks.progressed)
        hooks.progressed(*this, position);
    if (aborted()) {
        cancelled = true;
        return 0;
    }
    return size_t(bytes);
}

// Whether the download folder's file system has needed bytes free; else the download is refused with why.
bool CurlTransfer::refuseUnlessFree(qint64 needed) {
    const auto free = platform::freeSpace(std::filesystem::path(folder.toStdU16String()));
    if (!free || *free >= quint64(std::max<qint64>(needed, 0)))
        return true;
    const QLocale locale = QLocale::c();
    refusal = QStringLiteral("Not enough free disk space to download \"%1\": it needs %2 in \"%3\", "
                             "where %4 are free.")
                  .arg(UrlFileName(url), locale.formattedDataSize(needed), QDir::toNativeSeparators(folder),
                       locale.formattedDataSize(qint64(*free)));
    return false;
}

// A body of unknown length is written only while the disk keeps the margin free beyond what is on its way
// to it; asked again every SpaceCheckInterval bytes.
bool CurlTransfer::keepsMarginFree() {
    const qint64 position = have();
    if (position < m_nextSpaceCheck)
        return true;
    m_nextSpaceCheck = position + SpaceCheckInterval;
    const qint64 pending = file ? file->pending() : 0;
    return refuseUnlessFree(spaceMargin + pending + SpaceCheckInterval);
}

// At the first bytes of an answer's body: where they go, and whether the download can take them.
bool CurlTransfer::beginBody() {
    m_bodyBegun = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300)
        return true; // an error page, collected on its own
    m_isBody = true;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    qint64 from = 0;
    if (status == 206) {
        if (!m_resuming || response.rangeStart != have()) {
            m_startOver = true; // a part we did not ask for
            return false;
        }
        from = have();
        total = response.rangeTotal > 0 ? response.rangeTotal : length >= 0 ? from + qint64(length) : 0;
    } else {
        // The whole body again (Range ignored, or the file changed): it replaces what had arrived.
        if (have() > 0) {
            body.clear();
            if (file && !file->restart()) {
                failedInCallback = true;
                return false;
            }
        }
        total = length > 0 ? qint64(length) : 0;
    }
    m_validator = response.validator();
    m_rangesAccepted = response.acceptRanges;

    if (mode == omStream) {
        if (total > memoryLimit) { // refused before anything is allocated for it
            failedInCallback = true;
            return false;
        }
        return true;
    }
    QDir().mkpath(folder);
    m_nextSpaceCheck = 0;
    if (total > 0 ? !refuseUnlessFree(total - from) : !keepsMarginFree())
        return false;
    if (!file) {
        QString error;
        file = TempDownloadFile::create(folder, error);
        if (!file) {
            refusal = error;
            return false;
        }
    }
    return true;
}

} // namespace quorvel
