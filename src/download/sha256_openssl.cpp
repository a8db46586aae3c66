#include "download/sha256.h"

#include <openssl/evp.h>

namespace quorvel {

struct Sha256::State {
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context{EVP_MD_CTX_new()};
};

Sha256::Sha256()
    : m_state(std::make_unique<State>()) {
    reset();
}

Sha256::~Sha256() = default;

void Sha256::addData(const char* data, qsizetype size) {
    EVP_DigestUpdate(m_state->context.get(), data, size_t(size));
}

void Sha256::reset() {
    EVP_DigestInit_ex(m_state->context.get(), EVP_sha256(), nullptr);
}

QByteArray Sha256::hexResult() const {
    std::unique_ptr<EVP_MD_CTX, State::ContextDeleter> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || !EVP_MD_CTX_copy_ex(copy.get(), m_state->context.get()) ||
        !EVP_DigestFinal_ex(copy.get(), digest, &length))
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

} // namespace quorvel
