/*
 * Starts the Python test server, either directly or through the host runner, and learns its port
 * from the first line it prints. That port is what url() and stats() build on, and 0 marks a
 * server that is not running. Beside it the object holds a second, bound socket whose port refuses
 * connections.
 */
#include "test_http_server.h"

#include "host_path.h"
#include "host_process.h"

#include "sockets.h"

namespace quorvel::test {

namespace {

// A socket bound but not listening: connections to its port are refused, and no one else can take it.
qintptr bindClosedPort(quint16& port) {
    const Socket fd = openSocket();
    if (fd == NoSocket)
        return -1;
    // Port 0 lets the system pick a free port; getsockname() then tells which one it was.
    sockaddr_in address = loopback(0);
    SocketLength length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeSocket(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return qintptr(fd);
}

} // namespace

TestHttpServer::Stats TestHttpServer::stats() const {
    Stats result;
    const Socket fd = connectLoopback(m_port);
    if (fd == NoSocket)
        return result;
    QByteArray answer;
    // An HTTP/1.0 request without keep-alive has the connection closed after the answer, which is
    // what ends the recv() loop.
    const QByteArray request = "GET /stats HTTP/1.0\r\n\r\n";
    if (::send(fd, request.constData(), int(request.size()), 0) == request.size()) {
        char buffer[1024];
        qint64 n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, qsizetype(n));
    }
    closeSocket(fd);
    const QList<QByteArray> words = answer.mid(answer.indexOf("\r\n\r\n") + 4).simplified().split(' ');
    // Names and values alternate, as in "connections 3 requests 5 ...", so the five values sit at
    // odd positions. Any other answer leaves connections at -1.
    if (words.size() == 10 && words[0] == "connections") {
        result.connections = words[1].toLongLong();
        result.requests = words[3].toLongLong();
        result.bytes = words[5].toLongLong();
        result.bodies = words[7].toLongLong();
        result.notModified = words[9].toLongLong();
    }
    return result;
}

TestHttpServer::TestHttpServer(const QString& rootDir, int idleSeconds, Scheme scheme) {
    m_closedSocket = bindClosedPort(m_closedPort);
    const QString python = QStringLiteral(QUORVEL_TEST_PYTHON);
    QStringList arguments{QStringLiteral(QUORVEL_TEST_SERVER_SCRIPT), hostPath(rootDir),
                          QStringLiteral("--idle"), QString::number(idleSeconds)};
    if (scheme == Scheme::Https) {
        // The folder also serves as the mark for https: url() and certificateFile() test this
        // pointer.
        m_tlsFolder = std::make_unique<QTemporaryDir>();
        arguments << QStringLiteral("--tls") << hostPath(m_tlsFolder->path());
    }
    QByteArray portLine;
    if (HostProcess::available()) {
        m_host = std::make_unique<HostProcess>();
        if (!m_host->start(QStringList{python} + arguments)) {
            m_error = m_host->errorText();
            return;
        }
        const std::optional<QByteArray> line = m_host->readLine(20000);
        if (!line) {
            m_error = QStringLiteral("the server printed no port");
            return;
        }
        portLine = *line;
    } else {
        // The server's errors go to the test's own error output, while standard output stays
        // readable for the port line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(python, arguments);
        if (!m_process.waitForStarted(10000)) {
            m_error = m_process.errorString();
            return;
        }
        // A read can bring just part of a line, so this waits for a complete one; the 10 seconds
        // start anew with each arrival.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000)) {
                m_error = QStringLiteral("the server printed no port");
                m_process.kill();
                m_process.waitForFinished();
                return;
            }
        }
        portLine = m_process.readLine();
    }
    bool ok = false;
    m_port = quint16(portLine.trimmed().toUInt(&ok));
    // Text that is not a number leaves port 0, so isRunning() is false.
    if (!ok)
        m_port = 0;
}

// Only a directly started server is killed here. One behind m_host ends when that member is
// destroyed, which comes before m_tlsFolder removes its folder, since members go in reverse order.
TestHttpServer::~TestHttpServer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    if (m_closedSocket >= 0)
        closeSocket(Socket(m_closedSocket));
}

QString TestHttpServer::url(const QString& path) const {
    // The path is put in last, so a "%20" in it is not taken for a place mark by a later arg().
    return QStringLiteral("%1://127.0.0.1:%2/%3").arg(m_tlsFolder ? "https" : "http").arg(m_port).arg(path);
}

QString TestHttpServer::certificateFile() const {
    return m_tlsFolder ? m_tlsFolder->filePath(QStringLiteral("cert.pem")) : QString();
}

QString TestHttpServer::closedPortUrl(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_closedPort).arg(path);
}

} // namespace quorvel::test
