/*
 * Runs Wine's command-line programs as blocking child processes and prepares the one prefix the
 * test processes share. Program runs go through one helper that builds a quiet environment, points
 * it at a prefix and reduces the outcome to a bool. The shared prefix must be asked for first,
 * since that call also sets this process's own environment, including the TMPDIR by which later
 * Wine processes find the same server. Registering a path ends with a wait for the server, so the
 * registry files can be read directly afterwards.
 */
#include "wine_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>

namespace quorvel::test {

namespace {

// Quiet, without the Mono and Gecko installers, and without windows on a display.
QProcessEnvironment wineEnvironment(const QString& prefix) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), prefix);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // Nothing after the equals sign disables both DLLs.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

bool run(const QString& program, const QString& prefix, const QStringList& arguments,
         int timeoutMs = 300000) {
    QProcess process;
    process.setProcessEnvironment(wineEnvironment(prefix));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // A program that does not start, crashes, returns nonzero or outlives the timeout (five
    // minutes unless given) counts as failed. One still running at the timeout is killed when the
    // QProcess is destroyed.
    return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

QString sharedWinePrefix(QString* why) {
    if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("wineserver")).isEmpty()) {
        *why = QStringLiteral("wine is not installed: these tests need a real Wine (scripts/install-deps.sh "
                              "installs it)");
        return {};
    }
    // The programs the window starts get the same quiet environment.
    qputenv("WINEDEBUG", "-all");
    qputenv("WINEDLLOVERRIDES", "mscoree,mshtml=");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");

    const QString prefix = QStringLiteral(QUORVEL_TEST_SHARED_WINEPREFIX);
    QDir().mkpath(QFileInfo(prefix).absolutePath());
    // The Wine server keeps its folder under TMPDIR and leaves it there: beside the prefix, not in /tmp.
    // Every Wine process of the run must see the same one to find the server.
    QDir().mkpath(prefix + QStringLiteral("-tmp"));
    // Set before the first Wine process starts here, because run copies this process's environment
    // at each call.
    qputenv("TMPDIR", QFile::encodeName(prefix + QStringLiteral("-tmp")));
    QLockFile lock(prefix + QStringLiteral(".lock"));
    lock.setStaleLockTime(0); // making the prefix takes longer than any age limit; a dead holder still counts
    if (!lock.lock()) {
        *why = QStringLiteral("cannot lock %1.lock").arg(prefix);
        return {};
    }
    const QString ready = prefix + QStringLiteral("/.quorvel-test-ready");
    // The marker is created as the last step, still under the lock, so finding it means an earlier
    // holder finished the whole setup. A folder without it is a broken attempt and is removed
    // before starting over.
    if (QFileInfo::exists(ready))
        return prefix;
    QDir(prefix).removeRecursively();
    // The server keeps registry changes in memory after wineboot has returned, so user.reg is
    // looked for only once the server has ended.
    if (!run(QStringLiteral("wine"), prefix, {QStringLiteral("wineboot"), QStringLiteral("--init")}) ||
        !waitForWineserver(prefix) || !QFileInfo::exists(prefix + QStringLiteral("/user.reg"))) {
        *why = QStringLiteral("wineboot could not make the prefix %1").arg(prefix);
        return {};
    }
    QFile marker(ready);
    marker.open(QIODevice::WriteOnly);
    return prefix;
}

bool runWine(const QString& prefix, const QStringList& arguments) {
    return run(QStringLiteral("wine"), prefix, arguments);
}

bool waitForWineserver(const QString& prefix) {
    return run(QStringLiteral("wineserver"), prefix, {QStringLiteral("-w")});
}

bool registerInWine(const QString& prefix, const QString& key, const QString& type, const QString& path) {
    // With /f an existing value is overwritten without a question that nobody would answer.
    return runWine(prefix, {QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKCU\\") + key,
                            QStringLiteral("/v"), QStringLiteral("Path"), QStringLiteral("/t"), type,
                            QStringLiteral("/d"), path, QStringLiteral("/f")}) &&
           waitForWineserver(prefix);
}

QString versionFixture() {
#ifdef QUORVEL_WINE_VERSION_FIXTURE
    return QStringLiteral(QUORVEL_WINE_VERSION_FIXTURE);
#else
    return {};
#endif
}

QString markerFixture() {
#ifdef QUORVEL_WINE_MARKER_FIXTURE
    return QStringLiteral(QUORVEL_WINE_MARKER_FIXTURE);
#else
    return {};
#endif
}

bool copyFile(const QString& file, const QString& target) {
    // QFile::copy refuses to overwrite, so an older target has to go first.
    QFile::remove(target);
    return QDir().mkpath(QFileInfo(target).absolutePath()) && QFile::copy(file, target);
}

} // namespace quorvel::test
