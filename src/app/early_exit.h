#pragma once

#include <optional>

namespace quorvel {

// Answers "--help" and "--version" (each as the only argument) on standard output before any display is
// needed. Gives the exit code when the program should end now.
std::optional<int> answerInformationRequest(int argc, char** argv);

// Until the application object exists, the platform plugin's failure to reach a display ends the program
// with one readable line on standard error instead of Qt's plugin advice and an abort.
class DisplayFailureGuard {
public:
    DisplayFailureGuard();
    ~DisplayFailureGuard();
    DisplayFailureGuard(const DisplayFailureGuard&) = delete;
    DisplayFailureGuard& operator=(const DisplayFailureGuard&) = delete;
};

} // namespace quorvel
