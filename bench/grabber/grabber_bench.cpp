// Fetches one address through THttpUrlGrabber and prints the throughput and the peak resident memory
// while the body is held: "bytes seconds MiB/s peak-RSS-MiB baseline-RSS-MiB".
#include "download/http_url_grabber.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QTimer>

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
    if (argc != 2) {
        std::fprintf(stderr, "usage: grabber_bench URL\n");
        return 2;
    }
    quorvel::THttpUrlGrabber grabber;
    grabber.setUrl(QString::fromLocal8Bit(argv[1]));
    const qint64 baseline = statusKiB("VmRSS:");
    qint64 size = -1;
    qint64 peak = 0;
    QElapsedTimer clock;
    grabber.OnDoneStream = [&](QObject*, QIODevice*, qint64 streamSize, const QString&, int) {
        size = streamSize;
        peak = statusKiB("VmHWM:");
    };
    grabber.OnStatusChange = [&](QObject*) {
        if (grabber.Status() == quorvel::gsStopping)
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
    };
    clock.start();
    grabber.Start();
    app.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    grabber.Stop();
    if (size < 0) {
        std::fprintf(stderr, "grabber_bench: no body\n");
        return 1;
    }
    std::printf("%lld %.3f %.1f %.1f %.1f\n", static_cast<long long>(size), seconds,
                double(size) / seconds / 1048576.0, double(peak) / 1024.0, double(baseline) / 1024.0);
    return 0;
}
