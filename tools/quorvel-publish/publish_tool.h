#pragma once

#include <QStringList>
#include <QTextStream>

#include <functional>

namespace quorvel::publish {

// The streams and the clock a command works with; tests give their own.
struct Console {
    QTextStream& out;
    QTextStream& err;
    QTextStream& in;                                         // a password typed in answer to a prompt
    std::function<qint64()> now;                             // seconds since 1970
    std::function<QString(const QString& name)> environment; // empty when the variable is not set
};

// Exit statuses: everything in order, something wrong (a refusal, a failed check), a command line not
// understood.
enum ExitStatus { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// Runs one command line (arguments without the program name): make, sign, keygen, verify or help.
int runCommand(const QStringList& arguments, Console console);

} // namespace quorvel::publish
