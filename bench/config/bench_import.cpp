// Times applying a configuration list to the main window: ImportConfiguration on the real window
// (offscreen), with a private registry hive.
//   bench_import [ROWS] [NEW_MODULES]     (defaults: 10000 rows naming the twelve known modules; 1000 new
//   ones)
#include "model/appbuttonlist.h"
#include "model/catalogue.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QStringList makeList(int rows, bool newModules) {
    QStringList lines{"| Application: | Version: | Icon file: | Download file: | Registry key: |"};
    for (int i = 0; i < rows; ++i) {
        const QString name = newModules ? QStringLiteral("Module %1").arg(i)
                                        : QString::fromUtf16(quorvel::KnownApps[i % 12].name);
        lines << QStringLiteral("| %1 | 1.%2 | | setup/m%3.exe | Quorvel\\Module%3\\ |")
                     .arg(name)
                     .arg(i % 90)
                     .arg(i);
    }
    return lines;
}

double importMs(const QStringList& lines) {
    quorvel::TForm1 window(quorvel::TForm1Services::system(), {});
    QElapsedTimer timer;
    timer.start();
    window.ImportConfiguration(lines);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("QUORVEL_REGISTRY", home.filePath("registry.sqlite").toUtf8());
    QApplication app(argc, argv);
    const int rows = argc > 1 ? atoi(argv[1]) : 10000;
    const int added = argc > 2 ? atoi(argv[2]) : 1000;
    std::printf("apply %d rows naming known modules: %.1f ms\n", rows, importMs(makeList(rows, false)));
    std::printf("apply %d rows adding new modules:   %.1f ms\n", added, importMs(makeList(added, true)));
    return 0;
}
