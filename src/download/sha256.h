#pragma once

#include <QByteArray>

#include <memory>

namespace quorvel {

// SHA-256 of bytes fed in pieces. Installers are hashed while they arrive, so the digest must keep up
// with a loopback download: where OpenSSL's libcrypto is available it does the work (several times
// faster than Qt's own implementation), else QCryptographicHash.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(const char* data, qsizetype size);
    void reset();
    // The digest of everything added since the last reset, in lower-case hex; adding may go on.
    QByteArray hexResult() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quorvel
