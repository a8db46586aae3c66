#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvel::platform {

// The one running program of this user (on POSIX: of this settings hive). The first start holds it until
// it ends; a later start finds it held and hands over instead of running a second copy beside it.
class ProgramInstance {
public:
    virtual ~ProgramInstance() = default;
    // From now on calls onShowRequest, on a thread of the instance's own, each time a later start asks for
    // the window; a request made before this call is answered by it.
    virtual void listen(std::function<void()> onShowRequest) = 0;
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

} // namespace quorvel::platform
