#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quorvel::test {

// A program of the build machine (the test server, minisign) that a test under Wine runs through the host
// runner (host_runner.py), since Wine connects no pipes to a Unix program. Its output lines and exit code
// come over a connection on 127.0.0.1; closing the connection (or this object) ends the program.
class HostProcess {
public:
    // Whether a runner was given (QUORVEL_TEST_HOST_RUNNER); without one, tests start programs themselves.
    static bool available();

    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts command (the program's host path first); false with errorText() when the runner is not there.
    bool start(const QStringList& command);
    // The program's next line of standard output; none when it ended first or nothing came within timeoutMs.
    std::optional<QByteArray> readLine(int timeoutMs);
    // The program's exit code once it has ended; none when it did not within timeoutMs.
    std::optional<int> waitForExit(int timeoutMs);
    // Ends the program (the runner kills it when the connection goes).
    void close();
    QString errorText() const { return m_error; }

private:
    // The runner's next line, without its end; none on timeout or when the connection closed.
    std::optional<QByteArray> nextLine(int timeoutMs);

    std::intptr_t m_socket = -1;
    QByteArray m_buffer;
    std::optional<int> m_exitCode;
    QString m_error;
};

} // namespace quorvel::test
