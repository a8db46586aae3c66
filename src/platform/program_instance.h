#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvel::platform {

// What may be asked of the running program from outside it.
struct InstanceRequests {
    std::function<void()> show; // a later start wants the window
    std::function<void()> end;  // a setup program is about to replace the program's files
};

// The one running program of this user (on POSIX: of this settings hive). The first start holds it until
// it ends; a later start finds it held and hands over instead of running a second copy beside it.
class ProgramInstance {
public:
    virtual ~ProgramInstance() = default;
    // From now on calls requests.show, on a thread of the instance's own, each time a later start asks for
    // the window, and requests.end each time a setup program asks the program to end; a request made before
    // this call is answered by it.
    virtual void listen(InstanceRequests requests) = 0;
};

struct InstanceClaim {
    // This start is the program: held until destroyed. Null when another start holds it.
    std::unique_ptr<ProgramInstance> held;
    // Why the instance could not be claimed or looked for; the start then runs on its own (held is set).
    std::string problem;
};

InstanceClaim claimProgramInstance();

// Asks the program that holds the instance to show its window, and waits until it has heard. Empty when it
// has; otherwise why not.
std::string askRunningProgramToShow();

// Asks the program that holds the instance to end, as a setup program does before it replaces the
// program's files; does not wait for the end. Empty when it was asked; otherwise why not.
std::string askRunningProgramToEnd();

} // namespace quorvel::platform
