// Built twice: as curl_on_demand_tests against the system's libcurl and libcrypto, and as
// curl_absent_tests with the loader asking for libraries that do not exist (QUORVEL_LIBRARIES_ABSENT).

#include "download/curl_on_demand.h"
#include "download/http_url_grabber.h"
#include "download/sha256.h"
#include "download/temp_download_file.h"

#include "download_test_support.h"
#include "test_http_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <windows.h>

#include <psapi.h>
#else
#include <link.h>
#endif

#include <cstring>

namespace quorvel {
namespace {

using test::runUntil;

// Whether a library whose file name contains name is mapped into this process.
#ifdef Q_OS_WIN
bool isLoaded(const char* name) {
    // The API reports the needed size in bytes for all modules, even when they don't fit in this
    // array. With 8-byte handles, 9600 bytes would mean 1200 modules, so the loop also stops at
    // 1024 to stay inside the array.
    HMODULE modules[1024];
    DWORD needed = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed))
        return false;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
        char path[MAX_PATH];
        if (GetModuleFileNameA(modules[i], path, MAX_PATH) && std::strstr(path, name))
            return true;
    }
    return false;
}
// Installers are hashed by CNG, a part of Windows the program links; no hashing library is loaded later.
constexpr const char* HashLibrary = nullptr;
#else
bool isLoaded(const char* name) {
    struct Search {
        const char* name;
        bool found = false;
    } search{name};
    // The callback is a plain function pointer, so the lambda can't capture; the name and the
    // result travel through the data pointer instead. Returning 0 keeps the walk going through the
    // remaining objects.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name && std::strstr(info->dlpi_name, s->name))
                s->found = true;
            return 0;
        },
        &search);
    return search.found;
}
constexpr const char* HashLibrary = "libcrypto";
#endif

// Serves a file from a local server and records the grabber's callbacks as letters in m_kinds: C
// for connecting, S for any other status, E for an error and D for a finished stream. A test can
// then compare the order of events as one string.
class OnDemandTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile file(m_root.filePath(QStringLiteral("setup.exe")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(m_content);
        file.close();
        ASSERT_TRUE(m_server.isRunning()) << m_server.errorText().toStdString();
        m_grabber.setTempFolder(m_temp.path());
        // The expected traces describe a single attempt, so waits and repeats must not add letters
        // to them.
        m_grabber.setRetryDelays({});
        m_grabber.OnStatusChange = [this](QObject*) {
            m_kinds += m_grabber.Status() == gsConnecting ? 'C' : 'S';
        };
        m_grabber.OnError = [this](QObject*, const QString& text) {
            m_kinds += 'E';
            m_error = text;
        };
        m_grabber.OnDoneStream = [this](QObject*, QIODevice* stream, qint64, const QString&, int) {
            m_kinds += 'D';
            m_body = stream->readAll();
            // The digest is taken from the file object itself, as computed by the download code.
            // With another kind of stream m_digest would stay empty and the comparison with Qt's
            // hash would fail.
            if (auto* file = qobject_cast<TempDownloadFile*>(stream))
                m_digest = file->sha256();
        };
    }

    void fetchInstaller() {
        // Only the trace is reset, so a second call starts a new string while m_error and m_body
        // keep their values until a callback overwrites them.
        m_kinds.clear();
        m_grabber.setOutputMode(omFile);
        m_grabber.setUrl(m_server.url(QStringLiteral("setup.exe")));
        m_grabber.Start();
        ASSERT_TRUE(runUntil([this] { return m_grabber.Status() == gsStopped; }));
    }

    QTemporaryDir m_root;
    QTemporaryDir m_temp;
    QByteArray m_content = QByteArray(200000, 'q');
    // Must stay below m_root, whose path its initializer reads. Members are destroyed in reverse
    // order, so the grabber goes first, then the server, then the folders they use.
    test::TestHttpServer m_server{m_root.path()};
    THttpUrlGrabber m_grabber;
    QString m_kinds;
    QString m_error;
    QByteArray m_body;
    QByteArray m_digest;
};

#ifndef QUORVEL_LIBRARIES_ABSENT

// The first checks hold only if nothing earlier in the same process has downloaded anything, since
// a loaded library would still be mapped. Success reads CDS: connecting, the finished stream, then
// the stop.
TEST_F(OnDemandTest, TheFirstDownloadLoadsLibcurlAndLibcrypto) {
    EXPECT_FALSE(isLoaded("libcurl")) << "loaded before any download";
    if (HashLibrary)
        EXPECT_FALSE(isLoaded(HashLibrary)) << "loaded before any download";

    fetchInstaller();

    EXPECT_EQ(m_kinds, QStringLiteral("CDS"));
    EXPECT_EQ(m_body, m_content);
    EXPECT_EQ(m_digest, QCryptographicHash::hash(m_content, QCryptographicHash::Sha256).toHex());
    EXPECT_TRUE(isLoaded("libcurl"));
    if (HashLibrary)
        EXPECT_TRUE(isLoaded(HashLibrary));
}

#else

TEST_F(OnDemandTest, WithoutLibcurlEveryDownloadFailsWithTheReason) {
    // The second round shows that a failed load is reported again in full, not just the first
    // time. The trace has no C because the failure comes before connecting, and E precedes S, so
    // the reason is known by the time the status changes.
    for (int attempt = 0; attempt < 2; ++attempt) {
        fetchInstaller();
        EXPECT_EQ(m_kinds, QStringLiteral("ES")) << "attempt " << attempt;
        EXPECT_TRUE(m_error.startsWith(QStringLiteral("Nothing can be downloaded: the download library "
                                                      "libquorvel-absent-curl.so.4 could not be loaded.\r")))
            << m_error.toStdString();
        EXPECT_EQ(m_grabber.Status(), gsStopped);
    }
    // Asking the loader directly gives the same text the grabber reported, so the message reaches
    // the user unaltered.
    EXPECT_EQ(loadCurl(), m_error);
    EXPECT_FALSE(isLoaded("libcurl"));
}

TEST(OnDemandDigest, WithoutLibcryptoQtsDigestIsTheSame) {
    Sha256 digest;
    // Feeding "abc" as "ab" and "c" also checks that state carries over between calls; the
    // expected value is the well-known SHA-256 of "abc".
    digest.addData("ab", 2);
    digest.addData("c", 1);
    EXPECT_EQ(digest.hexResult(),
              QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    if (HashLibrary)
        EXPECT_FALSE(isLoaded(HashLibrary));
}

#endif

} // namespace
} // namespace quorvel
