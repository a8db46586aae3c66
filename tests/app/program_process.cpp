/*
 * Runs the program as a child process and judges from outside when it is at rest and how it ended.
 * The environment is prepared first, start() hands it to the child, and waitUntilIdle() then
 * samples /proc until the child has its signal handlers and sleeps. Only after that does a signal
 * from endWith() test the program's own shutdown.
 */
#include "program_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>

namespace quorvel::test {

namespace {

struct ProcessSample {
    bool alive = false;
    char state = '?';
    qint64 cpuTicks = 0;
    quint64 caughtSignals = 0;
};

ProcessSample sample(qint64 pid) {
    ProcessSample result;
    const QString base = QStringLiteral("/proc/%1/").arg(pid);
    QFile stat(base + QStringLiteral("stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return result;
    // "pid (comm) state ppid ..."; comm may hold spaces, so fields count from the last ')'.
    const QByteArray line = stat.readAll();
    // The + 2 skips ") ", so "42 (my prog) S 1 ..." gives "S" at index 0. The state is field 3 of
    // the whole line, which puts utime and stime, fields 14 and 15, at 11 and 12.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return result;
    result.alive = true;
    result.state = fields.at(0).isEmpty() ? '?' : fields.at(0).at(0);
    result.cpuTicks = fields.at(11).toLongLong() + fields.at(12).toLongLong(); // utime + stime
    QFile status(base + QStringLiteral("status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& row : status.readAll().split('\n')) {
            if (row.startsWith("SigCgt:"))
                result.caughtSignals = row.mid(7).trimmed().toULongLong(nullptr, 16);
        }
    }
    return result;
}

// Signal n is bit n - 1 of the mask: SIGTERM, 15, is 0x4000 and SIGINT, 2, is 0x2.
bool catches(quint64 mask, int signal) {
    return (mask >> (signal - 1)) & 1U;
}

} // namespace

ProgramProcess::ProgramProcess()
    : m_environment(QProcessEnvironment::systemEnvironment()) {
    m_environment.remove(QStringLiteral("QUORVEL_SERVER_URL"));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ProgramProcess::~ProgramProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ProgramProcess::executable() {
    return QStringLiteral(QUORVEL_PROGRAM);
}

bool ProgramProcess::start(const QStringList& arguments) {
    // The child gets the environment as it is now; later edits through environment() reach only
    // the next start.
    m_process.setProcessEnvironment(m_environment);
    m_process.start(executable(), arguments);
    return m_process.waitForStarted(10000);
}

bool ProgramProcess::waitUntilIdle(int timeoutMs) {
    constexpr int quietMs = 400;
    constexpr int stepMs = 50;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTicks = -1;
    int quietFor = 0;
    while (clock.elapsed() < timeoutMs) {
        const ProcessSample now = sample(pid());
        if (!now.alive || m_process.state() == QProcess::NotRunning)
            return false;
        const bool ready = catches(now.caughtSignals, SIGTERM) && catches(now.caughtSignals, SIGINT);
        // A sample that is not quiet sets the count back to 0. lastTicks begins at -1, so the
        // first sample is never quiet, and 400 ms takes eight quiet ones in a row after it.
        quietFor = ready && now.state == 'S' && now.cpuTicks == lastTicks ? quietFor + stepMs : 0;
        if (quietFor >= quietMs)
            return true;
        lastTicks = now.cpuTicks;
        QThread::msleep(stepMs);
    }
    return false;
}

bool ProgramProcess::endWith(int signal, int timeoutMs) {
    if (m_process.state() == QProcess::NotRunning)
        return false;
    ::kill(pid_t(pid()), signal);
    if (!m_process.waitForFinished(timeoutMs))
        return false;
    // A signal the program does not handle kills it, which QProcess reports as CrashExit, so that
    // gives false.
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

bool ProgramProcess::waitForExit(int timeoutMs) {
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return false;
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QString ProgramProcess::output() {
    // readAll() empties the channel; collecting the bytes lets a later call return the earlier
    // output as well.
    m_output += m_process.readAll();
    return QString::fromLocal8Bit(m_output);
}

} // namespace quorvel::test
