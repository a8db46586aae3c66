#include "download/crypto_on_demand.h"

#include "download/on_demand_library.h"

#include <openssl/evp.h>

// The libcrypto functions the digest calls, under their own names: each loads the library on its first
// call and forwards to the function of the same name; without the library each fails as libcrypto does.

namespace quorvel {
namespace {

OnDemandLibrary& cryptoLibrary() {
    // Never destroyed: libcrypto stays loaded until the process ends.
    static auto* const crypto = new OnDemandLibrary(QStringLiteral(QUORVEL_CRYPTO_LIBRARY));
    return *crypto;
}

} // namespace

bool loadCrypto() {
    return cryptoLibrary().load().isEmpty();
}

} // namespace quorvel

using quorvel::cryptoLibrary;

#define QUORVEL_FORWARD(Result, name, failure, params, args)                                                 \
    QUORVEL_FORWARD_ON_DEMAND(cryptoLibrary, Result, name, failure, params, args)

extern "C" {

QUORVEL_FORWARD(EVP_MD_CTX*, EVP_MD_CTX_new, nullptr, (), ())
QUORVEL_FORWARD(const EVP_MD*, EVP_sha256, nullptr, (), ())
QUORVEL_FORWARD(int, EVP_DigestInit_ex, 0, (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine),
                (context, type, engine))
QUORVEL_FORWARD(int, EVP_DigestUpdate, 0, (EVP_MD_CTX * context, const void* data, size_t size),
                (context, data, size))
QUORVEL_FORWARD(int, EVP_DigestFinal_ex, 0, (EVP_MD_CTX * context, unsigned char* digest, unsigned int* size),
                (context, digest, size))
QUORVEL_FORWARD(int, EVP_MD_CTX_copy_ex, 0, (EVP_MD_CTX * out, const EVP_MD_CTX* in), (out, in))

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
    static auto* const function = cryptoLibrary().function<decltype(::EVP_MD_CTX_free)>("EVP_MD_CTX_free");
    if (function)
        function(context);
}

} // extern "C"
