#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace quorvel::test {

class HostProcess;

// The project's test HTTP server (http_server.py) on 127.0.0.1, serving a folder; it can misbehave on
// request (see the script). Started in the constructor, killed in the destructor.
class TestHttpServer {
public:
    enum class Scheme { Http, Https };
    // Https: a certificate for 127.0.0.1 is made for this server; certificateFile() names it.
    explicit TestHttpServer(const QString& rootDir, int idleSeconds = 120, Scheme scheme = Scheme::Http);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>/" (or https) followed by path (without its leading "/").
    QString url(const QString& path = {}) const;
    // An address on 127.0.0.1 where nothing listens for as long as this object lives.
    QString closedPortUrl(const QString& path = {}) const;
    struct Stats {
        qint64 connections = -1; // accepted so far; -1 when the server could not be asked
        qint64 requests = 0;
        qint64 bytes = 0;       // body bytes sent
        qint64 bodies = 0;      // answers that carried a body
        qint64 notModified = 0; // 304 answers
    };
    // The server's counters, asked over a connection of its own that they do not include.
    Stats stats() const;
    // The server's certificate (PEM), for SSL_CERT_FILE; empty for plain HTTP.
    QString certificateFile() const;
    // Why the server did not start; empty when it runs.
    QString errorText() const { return m_error; }

private:
    std::unique_ptr<QTemporaryDir> m_tlsFolder;
    QProcess m_process;
    std::unique_ptr<HostProcess> m_host; // the server, when the host runner starts it (tests under Wine)
    quint16 m_port = 0;
    qintptr m_closedSocket = -1;
    quint16 m_closedPort = 0;
    QString m_error;
};

} // namespace quorvel::test
