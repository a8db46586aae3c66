#pragma once

#include "model/list_signature.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace quorvel::publish {

// A minisign secret key: the key id and libsodium's 64-byte Ed25519 secret key (seed and public key).
struct MinisignSecretKey {
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 64> key{};

    MinisignPublicKey publicKey() const;
};

// What a key file's scrypt costs: minisign's own (libsodium's "sensitive" limits: 1 GiB, a few seconds).
struct KeyProtection {
    std::uint64_t opsLimit = 33554432;
    std::uint64_t memLimit = 1073741824;
};

// The secret key file's base64 line decoded; an encrypted key needs the password. error says why not.
// A key file made by "minisign -G" with or without a password (-W) reads.
std::optional<MinisignSecretKey>
readMinisignSecretKey(const QByteArray& file, const std::optional<QByteArray>& password, QString* error);
// True when the key file is encrypted, so that a password must be asked for.
bool secretKeyEncrypted(const QByteArray& file);

struct MinisignKeyFiles {
    QByteArray publicFile;
    QByteArray secretFile;
};
// A new key pair as minisign writes it; without a password the secret key is stored unencrypted (as -W).
MinisignKeyFiles makeMinisignKeyPair(const std::optional<QByteArray>& password,
                                     const KeyProtection& protection = {});

// A signature file as "minisign -S" writes it: prehashed ("ED", BLAKE2b-512 of data), with the trusted
// comment given.
QByteArray signMinisign(const QByteArray& data, const MinisignSecretKey& key,
                        const QByteArray& trustedComment);

// The key id as minisign prints it (16 upper-case hexadecimal digits, the little-endian number).
QString keyIdText(const MinisignKeyId& id);

} // namespace quorvel::publish
