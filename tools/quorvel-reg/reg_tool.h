#pragma once

#include "platform/registry.h"

#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>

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
// The same, with the registry opened only once the command line asks for it: help and a refused command
// line never create a hive.
int runCommand(const QStringList& arguments,
               const std::function<std::unique_ptr<platform::Registry>()>& openRegistry, Console console);

} // namespace quorvel::regtool
