/*
 * Computes the digest through libcrypto's EVP calls, or through QCryptographicHash when there is
 * no EVP context. The constructor settles which for the object's life, and the other methods
 * branch on whether fallback is set.
 */
#include "download/sha256.h"

#include "download/crypto_on_demand.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <optional>

namespace quorvel {

struct Sha256::State {
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    // libcrypto's where it can be loaded, else Qt's: slower, but the digest is the same.
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context{loadCrypto() ? EVP_MD_CTX_new() : nullptr};
    std::optional<QCryptographicHash> fallback;
};

Sha256::Sha256()
    : m_state(std::make_unique<State>()) {
    // Covers a failed EVP_MD_CTX_new as well as a missing libcrypto.
    if (!m_state->context)
        m_state->fallback.emplace(QCryptographicHash::Sha256);
    // A new EVP context has no algorithm until EVP_DigestInit_ex names one, so this must come
    // before the first addData.
    reset();
}

Sha256::~Sha256() = default;

void Sha256::addData(const char* data, qsizetype size) {
    if (m_state->fallback)
        m_state->fallback->addData(QByteArrayView(data, size));
    else
        EVP_DigestUpdate(m_state->context.get(), data, size_t(size));
}

void Sha256::reset() {
    if (m_state->fallback)
        m_state->fallback->reset();
    else
        EVP_DigestInit_ex(m_state->context.get(), EVP_sha256(), nullptr);
}

QByteArray Sha256::hexResult() const {
    if (m_state->fallback)
        return m_state->fallback->result().toHex();
    // EVP_DigestFinal_ex ends a context, so a copy is finished and the running one can take more
    // data. When a step fails the result is empty, not a partial digest.
    std::unique_ptr<EVP_MD_CTX, State::ContextDeleter> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || !EVP_MD_CTX_copy_ex(copy.get(), m_state->context.get()) ||
        !EVP_DigestFinal_ex(copy.get(), digest, &length))
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

} // namespace quorvel
