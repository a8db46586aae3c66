#pragma once

#include "platform/program_instance.h"

#include <memory>

namespace quorvel {

// One program per user: the instance this start holds and runs with, or null when the program already runs
// and this start has handed over to it (shown its window, unless "/minimize" asked for nothing visible) and
// should end, having saved nothing.
std::unique_ptr<platform::ProgramInstance> claimOrHandOver(int argc, char** argv);

} // namespace quorvel
