// Times the reading of a large configuration list: bytes to lines, lines to table.
//   bench_config_list [ROWS] [RUNS]     (defaults: 10000 rows, 21 runs)
// Prints the median and the fastest run of each step, for an ANSI list and a UTF-8 one.
#include "model/config_list.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using quorvel::ConfigTable;

// The layout of the family's own list: comment, rules, six columns, CR LF, a digest in every row.
QByteArray makeList(int rows, bool utf8) {
    QByteArray text = utf8 ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    const QByteArray rule =
        "+----------------------+----------+----------------------+------------------------------+"
        "---------------------------+------------------------------------------------------------"
        "------+\r\n";
    text += "; Quorvel modules, current versions\r\n" + rule;
    text +=
        "| Application:         | Version: | Icon file:           | Download file:               | Registry "
        "key:             | SHA-256:                                                         |\r\n" +
        rule;
    // "Café" in the list's own encoding, so the decoder meets non-ASCII text in every row.
    const QByteArray cafe = utf8 ? QByteArray("Caf\xC3\xA9") : QByteArray("Caf\xE9");
    for (int i = 0; i < rows; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += "| " + cafe + " Module " + n.leftJustified(8) + " | " + QByteArray::number(i % 90) + "." +
                QByteArray::number(i % 7) + ".2    | pics/m" + n.leftJustified(10) +
                ".jpg | setup/Module%20" + n.leftJustified(8) + "_setup.exe | Quorvel\\Module" +
                n.leftJustified(10) + "\\ | " + QByteArray(64, "0123456789abcdef"[i % 16]) + " |\r\n";
    }
    text += rule;
    return text;
}

struct Timing {
    double median = 0;
    double fastest = 0;
};

template <typename F> Timing measure(int runs, F&& step) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        step();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;

    std::printf("%-8s %8s %9s | %-24s | %-24s | %-24s\n", "list", "rows", "bytes", "decode ms (median/min)",
                "read ms (median/min)", "total ms (median/min)");
    for (const bool utf8 : {false, true}) {
        const QByteArray body = makeList(rows, utf8);
        const QStringList lines = quorvel::decodeConfigurationText(body);
        const ConfigTable check = quorvel::readConfiguration(lines);
        if (!check.valid || check.rows.size() != rows) {
            std::fprintf(stderr, "the generated list did not read back: %lld rows\n",
                         static_cast<long long>(check.rows.size()));
            return 1;
        }
        qsizetype sink = 0;
        const Timing decode = measure(runs, [&] { sink += quorvel::decodeConfigurationText(body).size(); });
        const Timing read = measure(runs, [&] { sink += quorvel::readConfiguration(lines).rows.size(); });
        const Timing total = measure(runs, [&] {
            sink += quorvel::readConfiguration(quorvel::decodeConfigurationText(body)).rows.size();
        });
        std::printf("%-8s %8d %9lld | %10.2f / %-11.2f | %10.2f / %-11.2f | %10.2f / %-11.2f\n",
                    utf8 ? "UTF-8" : "ANSI", rows, static_cast<long long>(body.size()), decode.median,
                    decode.fastest, read.median, read.fastest, total.median, total.fastest);
        if (sink == 0)
            return 1;
    }
    return 0;
}
