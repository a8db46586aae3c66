#include "download/sha256.h"

#include <windows.h>

#include <bcrypt.h>

namespace quorvel {

namespace {

// One provider for the process: opening it loads the algorithm, which costs more than hashing a block.
BCRYPT_ALG_HANDLE sha256Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            return BCRYPT_ALG_HANDLE(nullptr);
        return handle;
    }();
    return provider;
}

struct HashDeleter {
    void operator()(void* hash) const { BCryptDestroyHash(hash); }
};
using HashHandle = std::unique_ptr<void, HashDeleter>;

HashHandle newHash() {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!sha256Provider() || BCryptCreateHash(sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0)
        return nullptr;
    return HashHandle(hash);
}

} // namespace

struct Sha256::State {
    HashHandle hash = newHash();
};

Sha256::Sha256()
    : m_state(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::addData(const char* data, qsizetype size) {
    // BCryptHashData takes a 32-bit length.
    while (m_state->hash && size > 0) {
        const ULONG piece = ULONG(qMin<qsizetype>(size, 1 << 30));
        BCryptHashData(m_state->hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(data)), piece, 0);
        data += piece;
        size -= piece;
    }
}

void Sha256::reset() {
    m_state->hash = newHash();
}

QByteArray Sha256::hexResult() const {
    // Finishing a hash ends it; a duplicate is finished instead, so that adding may go on.
    BCRYPT_HASH_HANDLE copy = nullptr;
    if (!m_state->hash || BCryptDuplicateHash(m_state->hash.get(), &copy, nullptr, 0, 0) < 0)
        return {};
    const HashHandle owned(copy);
    QByteArray digest(32, Qt::Uninitialized);
    if (BCryptFinishHash(copy, reinterpret_cast<PUCHAR>(digest.data()), ULONG(digest.size()), 0) < 0)
        return {};
    return digest.toHex();
}

} // namespace quorvel
