#include "program_process.h"
#include "test_support.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace quorvel::test {
namespace {

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The program as a terminal user starts it: no display at all.
ProgramRun runWithoutDisplay(const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    ScopedTestHome home;
    environment.insert(QStringLiteral("QUORVEL_REGISTRY"), home.registryFile());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path(QStringLiteral("config")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(ProgramProcess::executable(), arguments);
    ProgramRun run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

TEST(CommandLine, HelpAndVersionNeedNoDisplay) {
    const ProgramRun help = runWithoutDisplay({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: quorvel-updater"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("/minimize")));

    const ProgramRun version = runWithoutDisplay({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
    EXPECT_EQ(version.out, QStringLiteral("Quorvel Updater 0.9.5\n"));
}

TEST(CommandLine, NoDisplayIsOneReadableLine) {
    const ProgramRun run = runWithoutDisplay({});
    EXPECT_EQ(run.exitCode, 1) << "an abort or a crash instead of an error exit";
    EXPECT_EQ(run.err,
              QStringLiteral("quorvel-updater: cannot open the display (DISPLAY is not set); it needs a "
                             "desktop session.\n"));
}

} // namespace
} // namespace quorvel::test
