#pragma once

#include "platform/registry.h"

#include <QStringList>
#include <QTextStream>

namespace quorvel::regtool {

// The streams a command talks through: results to out, errors to err, Yes/No answers from in.
struct Console {
    QTextStream& out;
    QTextStream& err;
    QTextStream& in;
};

// Runs one command line in reg.exe's language (arguments without the program name) against the registry.
// Gives the exit status: 0 on success, 1 on failure. A failed command leaves the registry unchanged.
int runCommand(const QStringList& arguments, platform::Registry& registry, Console console);

} // namespace quorvel::regtool
