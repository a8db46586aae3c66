// A configuration list's signature file and the public keys as they come from the server and the settings.
#include "model/list_signature.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<quorvel::MinisignPublicKey> keys =
        quorvel::readMinisignPublicKeys(QString::fromUtf8(bytes));
    if (const auto signature = quorvel::readMinisignSignature(bytes)) {
        // What the verification relies on: the signed comment is one line.
        if (signature->trustedComment.contains('\n'))
            std::abort();
        quorvel::trustedTimestamp(signature->trustedComment);
        // The file itself as the signed data, checked with its own key id, so that the checks run to the end.
        quorvel::MinisignPublicKey key;
        key.keyId = signature->keyId;
        quorvel::verifyMinisign(bytes, *signature, key);
    }
    quorvel::verifiedTrustedComment(bytes, bytes, keys);
    return 0;
}
