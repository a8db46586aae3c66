/*
 * Runs the built program as a separate process without a display and checks its exit code and
 * output. Every test goes through runWithoutDisplay, which gives the process a home of its own and
 * collects the results in a ProgramRun. One test also reads the documentation in the source tree,
 * so that the help text and the documents cannot drift apart unnoticed.
 */
#include "program_process.h"
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quorvel::test {
namespace {

struct ProgramRun {
    // Stays -1 when the program did not start or did not finish in time; -2 stands for a crash, so
    // neither passes for an exit code the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// The program as a terminal user starts it: no display at all.
ProgramRun runWithoutDisplay(const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    // Declared before the process, so it is destroyed after it and the paths handed over below
    // last as long as the program may use them.
    ScopedTestHome home;
    environment.insert(QStringLiteral("QUORVEL_REGISTRY"), home.registryFile());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path(QStringLiteral("config")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(ProgramProcess::executable(), arguments);
    ProgramRun run;
    // After 30 seconds the program is killed and waited for, so that a hanging run fails its test
    // instead of blocking the whole suite.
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
    // The whole output is compared, so this text must change together with the program's version.
    EXPECT_EQ(version.out, QStringLiteral("Quorvel Updater 0.9.5\n"));
}

// The variables the user documentation explains for the program: those of the settings page's table, and
// every QUORVEL_ variable the README names. --help must name each, so that a terminal user finds them.
QStringList documentedVariables() {
    QStringList names;
    QFile settings(QStringLiteral(QUORVEL_SOURCE_DIR "/docs/SETTINGS.md"));
    // An empty list is no silent success: the test that uses it first asserts that a known name is
    // there.
    if (!settings.open(QIODevice::ReadOnly | QIODevice::Text))
        return names;
    bool inSection = false;
    const QRegularExpression firstCell(QStringLiteral("^\\|([^|]*)\\|"));
    const QRegularExpression quoted(QStringLiteral("`([A-Za-z_][A-Za-z0-9_]*)`"));
    for (const QString& line : QString::fromUtf8(settings.readAll()).split(u'\n')) {
        // The blank after the two signs matters: a "### " heading does not match and leaves the
        // section open, while the next "## " heading closes it.
        if (line.startsWith(QStringLiteral("## ")))
            inSection = line == QStringLiteral("## Environment variables");
        const auto cell = firstCell.match(line);
        if (!inSection || !cell.hasMatch())
            continue;
        // One cell may name several variables: from "| `A`, `B` | text |" the first cell gives
        // both A and B, and names quoted in later cells are ignored.
        for (auto it = quoted.globalMatch(cell.captured(1)); it.hasNext();)
            names.append(it.next().captured(1));
    }
    QFile readme(QStringLiteral(QUORVEL_SOURCE_DIR "/README.md"));
    if (readme.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QRegularExpression quorvel(QStringLiteral("\\bQUORVEL_[A-Z_]+\\b"));
        for (auto it = quorvel.globalMatch(QString::fromUtf8(readme.readAll())); it.hasNext();)
            names.append(it.next().captured(0));
    }
    names.removeDuplicates();
    return names;
}

TEST(CommandLine, HelpNamesEveryDocumentedVariable) {
    const QStringList names = documentedVariables();
    // Stops the test if the table was not read; otherwise the loop below would have little or
    // nothing to check and would pass.
    ASSERT_TRUE(names.contains(QStringLiteral("QUORVEL_LIST_PUBLIC_KEY")))
        << "the settings page's table was not found: " << names.join(u' ').toStdString();
    const ProgramRun help = runWithoutDisplay({QStringLiteral("--help")});
    ASSERT_EQ(help.exitCode, 0) << help.err.toStdString();
    for (const QString& name : names) {
        // The underscore counts as part of a word, so a variable is not taken as named just
        // because a longer name begins with it.
        const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(name));
        EXPECT_TRUE(word.match(help.out).hasMatch()) << name.toStdString() << " is missing from --help";
    }
}

TEST(CommandLine, NoDisplayIsOneReadableLine) {
    const ProgramRun run = runWithoutDisplay({});
    EXPECT_EQ(run.exitCode, 1) << "an abort or a crash instead of an error exit";
    // The error output must match in full, so an extra line, from Qt for instance, fails the test
    // as well.
    EXPECT_EQ(run.err,
              QStringLiteral("quorvel-updater: cannot open the display (DISPLAY is not set); it needs a "
                             "desktop session.\n"));
}

} // namespace
} // namespace quorvel::test
