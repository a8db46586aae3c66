#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quorvel::test {

// The real program as a child process. Ended with SIGKILL if still running when destroyed.
class ProgramProcess {
public:
    // The environment is the test's own (its hive, XDG folders, HOME), without a server address.
    ProgramProcess();
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    QProcessEnvironment& environment() { return m_environment; }
    bool start(const QStringList& arguments = {});
    qint64 pid() const { return m_process.processId(); }

    // True once the program has its termination handlers in place and has used no processor time for a
    // while, i.e. it sleeps in its event loop.
    bool waitUntilIdle(int timeoutMs = 30000);
    // Sends the signal and waits for the end; true when the program ended by itself with exit code 0.
    bool endWith(int signal, int timeoutMs = 20000);
    // Waits for the program to end by itself; true when it did, with exit code 0.
    bool waitForExit(int timeoutMs = 20000);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // What it printed, for failure messages.
    QString output();

    static QString executable();

private:
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_output;
};

} // namespace quorvel::test
