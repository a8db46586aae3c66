/*
 * Computes the digest with QCryptographicHash alone: one hash object, ready from construction,
 * takes the pieces in order, and reset empties it for the next body.
 */
#include "download/sha256.h"

#include <QCryptographicHash>

namespace quorvel {

struct Sha256::State {
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256::Sha256()
    : m_state(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::addData(const char* data, qsizetype size) {
    m_state->hash.addData(QByteArrayView(data, size));
}

void Sha256::reset() {
    m_state->hash.reset();
}

QByteArray Sha256::hexResult() const {
    return m_state->hash.result().toHex();
}

} // namespace quorvel
