// Times applying a configuration list to the main window: ImportConfiguration on the real window
// (offscreen), with a private registry hive.
//   bench_import [ROWS] [NEW_MODULES] [RUNS]   (defaults: 1000 rows naming the twelve known modules, 244 new
//   ones: the list's bounds, 256 modules in all; 11 runs, each on a fresh window, median and fastest)
#include "model/appbuttonlist.h"
#include "model/catalogue.h"
#include "model/config_list.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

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

struct Timing {
    double importMs = 0;  // ImportConfiguration, the arrangement and the redraw of every badge included
    double arrangeMs = 0; // one more ArrangeButtons of the result
};

Timing applyOnce(const QStringList& lines) {
    quorvel::TForm1 window(quorvel::TForm1Services::system(), {});
    QElapsedTimer timer;
    timer.start();
    if (!window.ImportConfiguration(lines))
        std::fprintf(stderr, "the list was refused\n");
    Timing timing;
    timing.importMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    window.ArrangeButtons();
    timing.arrangeMs = timer.nsecsElapsed() / 1e6;
    return timing;
}

void report(const char* what, const QStringList& lines, int runs) {
    std::vector<double> imports, arranges;
    for (int r = 0; r < runs; ++r) {
        const Timing t = applyOnce(lines);
        imports.push_back(t.importMs);
        arranges.push_back(t.arrangeMs);
    }
    std::sort(imports.begin(), imports.end());
    std::sort(arranges.begin(), arranges.end());
    std::printf("%-44s import %7.1f ms median, %7.1f fastest | arrange again %5.2f ms median\n", what,
                imports[imports.size() / 2], imports.front(), arranges[arranges.size() / 2]);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("QUORVEL_REGISTRY", home.filePath("registry.sqlite").toUtf8());
    QApplication app(argc, argv);
    const int rows = argc > 1 ? atoi(argv[1]) : quorvel::MaxListRows;
    const int added = argc > 2 ? atoi(argv[2]) : quorvel::MaxModuleCount - 12;
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 11;
    char what[64];
    std::snprintf(what, sizeof what, "%d rows naming known modules", rows);
    report(what, makeList(rows, false), runs);
    std::snprintf(what, sizeof what, "%d rows adding %d modules (%d in all)", added, added, added + 12);
    report(what, makeList(added, true), runs);
    QStringList both = makeList(added, true);
    both += makeList(std::max(0, rows - added), false).mid(1);
    std::snprintf(what, sizeof what, "%d rows, %d of them new modules", int(both.size() - 1), added);
    report(what, both, runs);
    return 0;
}
