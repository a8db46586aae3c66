#include "single_start.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quorvel {

namespace {

bool onlyMinimize(int argc, char** argv) {
    if (argc != 2 || std::strlen(argv[1]) != std::strlen("/minimize"))
        return false;
    for (const char *a = argv[1], *b = "/minimize"; *a; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != *b)
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<platform::ProgramInstance> claimOrHandOver(int argc, char** argv) {
    std::string unheard;
    // A second try: the running program may have ended between the two steps.
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::InstanceClaim claim = platform::claimProgramInstance();
        if (claim.held) {
            if (!claim.problem.empty())
                std::fprintf(stderr,
                             "quorvel-updater: %s; another copy of the program may run beside this one\n",
                             claim.problem.c_str());
            return std::move(claim.held);
        }
        if (onlyMinimize(argc, argv))
            return nullptr; // the running program stays as it is, in the tray or on the screen
        unheard = platform::askRunningProgramToShow();
        if (unheard.empty())
            return nullptr;
    }
    std::fprintf(stderr,
                 "quorvel-updater: the program already runs, but could not be asked to show its window: %s\n",
                 unheard.c_str());
    return nullptr;
}

} // namespace quorvel
