#include "test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::test {

namespace {

// A socket bound but not listening: connections to its port are refused, and no one else can take it.
int bindClosedPort(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

TestHttpServer::TestHttpServer(const QString& rootDir, int idleSeconds) {
    m_closedSocket = bindClosedPort(m_closedPort);
    const QString python = QStringLiteral(QUORVEL_TEST_PYTHON);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(python, {QStringLiteral(QUORVEL_TEST_SERVER_SCRIPT), rootDir, QStringLiteral("--idle"),
                             QString::number(idleSeconds)});
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return;
    }
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000)) {
            m_error = QStringLiteral("the server printed no port");
            m_process.kill();
            m_process.waitForFinished();
            return;
        }
    }
    bool ok = false;
    m_port = quint16(m_process.readLine().trimmed().toUInt(&ok));
    if (!ok)
        m_port = 0;
}

TestHttpServer::~TestHttpServer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    if (m_closedSocket >= 0)
        ::close(m_closedSocket);
}

QString TestHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path);
}

QString TestHttpServer::closedPortUrl(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_closedPort).arg(path);
}

} // namespace quorvel::test
