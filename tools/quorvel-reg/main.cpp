/*
 * Hands the standard streams and a way to open the current user's registry to regtool::runCommand,
 * whose result becomes the exit status.
 */
#include "reg_tool.h"

#include <QCoreApplication>

#include <cstdio>

using namespace quorvel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);

    // Passed on uncalled, so the hive is opened, and a damaged one reported on err, only when
    // runCommand calls this.
    const auto openRegistry = [&err] {
        auto registry = platform::openCurrentUserRegistry();
        if (const auto aside = registry->movedAsideFile())
            err << "quorvel-reg: the registry hive was damaged; it was kept as "
                << QString::fromStdString(aside->string()) << " and a new, empty one is used." << Qt::endl;
        return registry;
    };
    // mid(1) drops the program name.
    const int status =
        regtool::runCommand(QCoreApplication::arguments().mid(1), openRegistry, {out, err, in});
    out.flush();
    err.flush();
    return status;
}
