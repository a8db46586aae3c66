/*
 * Talks to the host runner over a loopback socket in lines of text. start() sends the token and
 * the command, nextLine() cuts the received bytes into lines, and readLine() tells output ("line
 * ...") from the end ("exit N"). waitForExit() keeps calling readLine() until the exit code is
 * stored, after which nothing more is read until the next start().
 */
#include "host_process.h"

#include "sockets.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdlib>

namespace quorvel::test {

namespace {

struct Runner {
    std::uint16_t port = 0;
    QByteArray token;
};

// The variable holds a port and a token: "40123 abc" gives port 40123 and token abc. Anything else
// counts as no runner.
std::optional<Runner> runner() {
    const char* given = std::getenv("QUORVEL_TEST_HOST_RUNNER");
    if (!given)
        return std::nullopt;
    const QList<QByteArray> words = QByteArray(given).simplified().split(' ');
    bool ok = false;
    const uint port = words.value(0).toUInt(&ok);
    if (words.size() != 2 || !ok || port == 0 || port > 65535)
        return std::nullopt;
    return Runner{std::uint16_t(port), words[1]};
}

// send() may take only part of the data, so the rest is offered again until all is gone.
bool sendAll(Socket fd, const QByteArray& data) {
    for (qsizetype sent = 0; sent < data.size();) {
        const auto n = ::send(fd, data.constData() + sent, int(data.size() - sent), 0);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

bool HostProcess::available() {
    return runner().has_value();
}

HostProcess::~HostProcess() {
    close();
}

bool HostProcess::start(const QStringList& command) {
    close();
    const std::optional<Runner> where = runner();
    if (!where) {
        m_error = QStringLiteral("QUORVEL_TEST_HOST_RUNNER does not name a runner");
        return false;
    }
    const Socket fd = connectLoopback(where->port);
    if (fd == NoSocket) {
        m_error = QStringLiteral("the host runner on port %1 does not answer").arg(where->port);
        return false;
    }
    // Stored before the request is sent, so that close() can release the socket if sending fails.
    m_socket = std::intptr_t(fd);
    // Compact JSON escapes line breaks inside arguments, so the request is always exactly two
    // lines.
    const QByteArray request =
        where->token + '\n' +
        QJsonDocument(QJsonArray::fromStringList(command)).toJson(QJsonDocument::Compact) + '\n';
    if (!sendAll(fd, request)) {
        m_error = QStringLiteral("the host runner took no request");
        close();
        return false;
    }
    return true;
}

std::optional<QByteArray> HostProcess::nextLine(int timeoutMs) {
    // One deadline covers the whole line, however many pieces it arrives in.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            return line;
        }
        if (m_socket < 0 || !waitReadable(Socket(m_socket), int(deadline.remainingTime())))
            return std::nullopt;
        char chunk[4096];
        const auto n = ::recv(Socket(m_socket), chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(chunk, qsizetype(n));
    }
}

std::optional<QByteArray> HostProcess::readLine(int timeoutMs) {
    if (m_exitCode)
        return std::nullopt;
    const std::optional<QByteArray> line = nextLine(timeoutMs);
    if (!line)
        return std::nullopt;
    if (line->startsWith("exit ")) {
        m_exitCode = line->mid(5).toInt();
        return std::nullopt;
    }
    // Both prefixes are five characters long. A line of neither kind gives an empty line, since
    // none would mean the end or a timeout.
    return line->startsWith("line ") ? line->mid(5) : QByteArray();
}

std::optional<int> HostProcess::waitForExit(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_exitCode) {
        // Output read here is dropped. None also comes back when the exit line has just arrived,
        // so only none without an exit code is a failure.
        if (!readLine(int(deadline.remainingTime())) && !m_exitCode)
            return std::nullopt;
    }
    return m_exitCode;
}

// Can be called repeatedly. m_error stays, so errorText() still works after a failed start().
void HostProcess::close() {
    if (m_socket >= 0)
        closeSocket(Socket(m_socket));
    m_socket = -1;
    m_buffer.clear();
    m_exitCode.reset();
}

} // namespace quorvel::test
