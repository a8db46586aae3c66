// How long one write to the settings hive holds the thread that makes it, as the window makes them: the
// signed list's timestamp (written at once), and a save in one transaction (as at the end of a run). Opens
// the hive as the program does ("brief") or as the command-line tool does ("patient"), writes ROUNDS times
// each, and prints per kind: the longest hold in milliseconds and how many writes failed.
//   hive_lock_bench brief|patient [ROUNDS]      (the hive: $QUORVEL_REGISTRY, else the user's own)
#include "platform/registry.h"
#include "settings/list_trust.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace quorvel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2 || (std::strcmp(argv[1], "brief") != 0 && std::strcmp(argv[1], "patient") != 0)) {
        std::fprintf(stderr, "usage: hive_lock_bench brief|patient [ROUNDS]\n");
        return 2;
    }
    const bool brief = std::strcmp(argv[1], "brief") == 0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QElapsedTimer opening;
    opening.start();
    const auto registry =
        platform::openCurrentUserRegistry(brief ? platform::BriefWrites : platform::PatientWrites);
    std::printf("open %.1f ms%s\n", double(opening.nsecsElapsed()) / 1e6,
                registry->openFailure().empty() ? "" : " (not opened)");

    const auto measure = [&](const char* what, const std::function<bool(int)>& write) {
        qint64 longest = 0;
        int failed = 0;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer timer;
            timer.start();
            failed += write(i) ? 0 : 1;
            longest = std::max(longest, timer.nsecsElapsed());
        }
        std::printf("%s: longest %.1f ms, %d of %d failed\n", what, double(longest) / 1e6, failed, rounds);
    };
    measure("timestamp", [&](int i) { return WriteListTimestamp(*registry, 1900000000 + i); });
    measure("save", [&](int i) {
        const auto transaction = registry->beginTransaction();
        const auto key = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings",
                                           platform::RegAccess::Write, true);
        return key && key->writeDWord(u"Exitmode", std::uint32_t(i % 3)) && transaction->commit();
    });
    return 0;
}
