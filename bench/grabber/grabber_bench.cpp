// Fetches addresses one after another through one THttpUrlGrabber, as the download queue does, and prints
// "bytes seconds MiB/s peak-RSS-MiB baseline-RSS-MiB sha256 downloads": the bytes handed over, the time
// from the first start to the last end, the peak resident memory and the memory before the first start,
// and the SHA-256 of the last body.
//   grabber_bench [--warm] [--pauses] [--file FOLDER] URL...
// --pauses: a timer ticks every millisecond on the thread that owns the grabber, as a window's would
// need to, and the longest time between two ticks is printed after the rest, in milliseconds: how long
// the downloads held that thread up at most.
// --warm: libcurl is loaded and initialised before the clock starts, as in a program that has downloaded
// before (the first download of a run loads it).
// --file: each body is written to a file in FOLDER as it arrives (as installers are) and then moved to
// FOLDER/grabbed.bin, the save the program does; without it bodies are collected in memory.
// Also builds against the grabber before files and retries existed (no --file there), for comparisons.
#include "download/http_url_grabber.h"

#if __has_include("download/temp_download_file.h")
#include "download/temp_download_file.h"
#define QUORVEL_GRABBER_FILES 1
#endif

#if __has_include("download/curl_on_demand.h")
#include "download/curl_on_demand.h"
#include <curl/curl.h>
#define QUORVEL_CURL_ON_DEMAND 1
#endif

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Resident-set figures of this process from /proc, in KiB; 0 where unknown.
qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString folder;
    const bool warm = !args.isEmpty() && args[0] == QStringLiteral("--warm");
    if (warm)
        args = args.mid(1);
    const bool pauses = !args.isEmpty() && args[0] == QStringLiteral("--pauses");
    if (pauses)
        args = args.mid(1);
    if (args.size() >= 2 && args[0] == QStringLiteral("--file")) {
        folder = args[1];
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: grabber_bench [--warm] [--file FOLDER] URL...\n");
        return 2;
    }
#ifdef QUORVEL_CURL_ON_DEMAND
    if (warm) {
        if (const QString error = quorvel::loadCurl(); !error.isEmpty()) {
            std::fprintf(stderr, "grabber_bench: %s\n", qPrintable(error));
            return 1;
        }
        curl_global_init(CURL_GLOBAL_DEFAULT); // the grabber's own call then only counts one more user
    }
#endif
    quorvel::THttpUrlGrabber grabber;
#ifdef QUORVEL_GRABBER_FILES
    if (!folder.isEmpty()) {
        grabber.setOutputMode(quorvel::omFile);
        grabber.setTempFolder(folder);
    }
#else
    if (!folder.isEmpty()) {
        std::fprintf(stderr, "grabber_bench: this grabber has no file output\n");
        return 2;
    }
#endif
    const qint64 baseline = statusKiB("VmRSS:");
    qint64 total = 0;
    int downloads = 0;
    bool failed = false;
    QByteArray digest;
    QByteArray last; // the last body in memory
    grabber.OnDoneStream = [&](QObject*, QIODevice* stream, qint64 size, const QString&, int status) {
        if (size <= 0 || status >= 400) {
            failed = true;
            return;
        }
        total += size;
        ++downloads;
#ifdef QUORVEL_GRABBER_FILES
        if (auto* file = qobject_cast<quorvel::TempDownloadFile*>(stream)) {
            digest = file->sha256();
            if (!file->moveTo(QDir(folder).filePath(QStringLiteral("grabbed.bin"))))
                failed = true;
            return;
        }
#endif
        // Hashed once the clock has stopped: curl, the baseline, only writes its bodies away.
        stream->seek(0);
        last = stream->readAll();
    };
    grabber.OnStatusChange = [&](QObject*) {
        if (grabber.Status() == quorvel::gsStopping)
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
    };
    QElapsedTimer clock;
    QTimer ticker;
    qint64 lastTick = 0;
    qint64 longestPause = 0;
    if (pauses) {
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestPause = std::max(longestPause, now - lastTick);
            lastTick = now;
        });
        ticker.start(1);
    }
    clock.start();
    for (const QString& url : args) {
        while (grabber.Status() != quorvel::gsStopped)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        grabber.setUrl(url);
        grabber.Start();
        app.exec();
        if (failed)
            break;
    }
    grabber.Stop();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    longestPause = std::max(longestPause, clock.nsecsElapsed() - lastTick);
    const qint64 peak = statusKiB("VmHWM:");
    if (digest.isEmpty())
        digest = QCryptographicHash::hash(last, QCryptographicHash::Sha256).toHex();
    if (failed || downloads != args.size()) {
        std::fprintf(stderr, "grabber_bench: %d of %lld downloads arrived whole\n", downloads,
                     static_cast<long long>(args.size()));
        return 1;
    }
    std::printf("%lld %.3f %.1f %.1f %.1f %s %d", static_cast<long long>(total), seconds,
                double(total) / seconds / 1048576.0, double(peak) / 1024.0, double(baseline) / 1024.0,
                digest.constData(), downloads);
    if (pauses)
        std::printf(" %.1f", double(longestPause) / 1e6);
    std::printf("\n");
    return 0;
}
