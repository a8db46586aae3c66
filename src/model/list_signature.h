#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// minisign's formats (Ed25519). A public key is the base64 of "Ed", an 8-byte key id and the 32-byte key.
// A signature file has four lines:
//   untrusted comment: <text>
//   base64 of "Ed" or "ED", the key id and the 64-byte signature of the file ("ED": of its BLAKE2b-512)
//   trusted comment: <text>
//   base64 of the 64-byte signature of the file's signature followed by the trusted comment
using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false; // "ED"
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    QByteArray trustedComment; // as signed: the text after "trusted comment: ", without the line break
    std::array<std::uint8_t, 64> globalSignature{};
};

// One key as minisign prints it (the base64 line); nothing when the text is not one.
std::optional<MinisignPublicKey> readMinisignPublicKey(const QString& base64);
// The keys of a text that holds one per line, as minisign prints them; blank lines and "untrusted comment:"
// lines are skipped, and so is anything that is not a key.
std::vector<MinisignPublicKey> readMinisignPublicKeys(const QString& text);

// A signature file (LF or CR LF line ends; anything after the fourth line is ignored, as minisign does);
// nothing when it is not well formed.
std::optional<MinisignSignature> readMinisignSignature(const QByteArray& file);

// True when key made the signature of data and of the trusted comment. A key of another id never verifies.
bool verifyMinisign(const QByteArray& data, const MinisignSignature& signature, const MinisignPublicKey& key);

// The trusted comment of a signature file that verifies data with one of the keys; nothing when none does
// or the file is not well formed.
std::optional<QByteArray> verifiedTrustedComment(const QByteArray& data, const QByteArray& signatureFile,
                                                 const std::vector<MinisignPublicKey>& keys);

// The seconds of the "timestamp:<seconds>" field that minisign puts in a trusted comment (fields are
// separated by tabs); nothing when there is none or it is not a number.
std::optional<std::int64_t> trustedTimestamp(const QByteArray& trustedComment);
// The seconds of an "expires:<seconds>" field, after which the signed list must no longer be taken, so that a
// server frozen in the past cannot keep serving it; nothing when there is none. One that is not a number
// gives 0: a list whose publisher meant it to expire is never taken for one that does not.
std::optional<std::int64_t> trustedExpiry(const QByteArray& trustedComment);

} // namespace quorvel
