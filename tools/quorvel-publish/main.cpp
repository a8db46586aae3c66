/*
 * Connects the process's arguments, standard streams, clock and environment to runCommand, whose
 * status becomes the exit code; mid(1) drops the program's name.
 */
#include "publish_tool.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

using namespace quorvel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);
    return publish::runCommand(
        QCoreApplication::arguments().mid(1),
        {out, err, in, [] { return QDateTime::currentSecsSinceEpoch(); },
         [](const QString& name) { return qEnvironmentVariable(name.toLatin1().constData()); }});
}
