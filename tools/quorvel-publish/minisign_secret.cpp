/*
 * Reads, makes and uses Ed25519 keys in minisign's file formats with libsodium. Reading goes step
 * by step: decodeSecretFile turns the text into fixed-size bytes, applyScrypt decrypts them in
 * place, and the checksum and the key's own halves are tested before the key is handed out. Making
 * a pair goes the other way with the same offsets and helpers, so a change to the layout touches
 * both. Signing needs only the key struct.
 */
#include "minisign_secret.h"

#include <QByteArrayList>
#include <QtEndian>

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace quorvel::publish {

namespace {

// minisign's secret key file: "Ed", the KDF ("Sc" scrypt, or two zero bytes for none), "B2", the salt, the
// KDF's limits (little-endian), then key id, secret key and checksum, the last three encrypted by XOR with
// the KDF's output.
constexpr std::size_t SaltSize = 32;
// 8 bytes of key id, 64 of key and 32 of checksum make 104, and the whole file 6 + 32 + 16 + 104 =
// 158. The offsets follow as 6, 38, 46 and 54.
constexpr std::size_t SecretPartSize = 8 + 64 + 32;
constexpr std::size_t SecretFileSize = 2 + 2 + 2 + SaltSize + 8 + 8 + SecretPartSize;
constexpr std::size_t SaltAt = 6;
constexpr std::size_t OpsAt = SaltAt + SaltSize;
constexpr std::size_t MemAt = OpsAt + 8;
constexpr std::size_t SecretAt = MemAt + 8;

// sodium_init gives 0 the first time, 1 when it was done before and -1 on failure. The static runs
// it once and keeps the answer.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QByteArray base64(const std::uint8_t* bytes, std::size_t size) {
    // The library's length counts the NUL: 74 signature bytes give 100 characters and a length of
    // 101, of which chop leaves 100.
    QByteArray text(qsizetype(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL)), '\0');
    sodium_bin2base64(text.data(), std::size_t(text.size()), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.chop(1); // the terminating NUL
    return text;
}

// BLAKE2b-256 of "Ed", the key id and the secret key: how minisign tells a wrong password.
std::array<std::uint8_t, 32> checksum(const std::uint8_t* keyIdAndKey) {
    std::array<std::uint8_t, 32> sum{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sum.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
    crypto_generichash_update(&state, keyIdAndKey, 8 + 64);
    crypto_generichash_final(&state, sum.data(), sum.size());
    return sum;
}

bool applyScrypt(std::uint8_t* secretPart, const QByteArray& password, const std::uint8_t* salt,
                 std::uint64_t opsLimit, std::uint64_t memLimit) {
    // XOR undoes itself, so the same call encrypts a new key and decrypts a stored one, provided
    // password, salt and both limits are the same. On failure secretPart is left as it was.
    std::array<std::uint8_t, SecretPartSize> stream{};
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.constData(),
                                           std::size_t(password.size()), salt, opsLimit,
                                           std::size_t(memLimit)) != 0)
        return false;
    for (std::size_t i = 0; i < stream.size(); ++i)
        secretPart[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
    return true;
}

// The base64 line of a key or signature file: the second line.
QByteArray secondLine(const QByteArray& file) {
    const QByteArrayList lines = file.split('\n');
    return lines.size() >= 2 ? lines[1].trimmed() : QByteArray();
}

std::optional<std::array<std::uint8_t, SecretFileSize>> decodeSecretFile(const QByteArray& file) {
    const QByteArray text = secondLine(file);
    // One spare byte lets 159 decoded bytes show up as a wrong length. With no end pointer given,
    // sodium_base642bin also fails on leftover characters it cannot decode.
    std::array<std::uint8_t, SecretFileSize + 1> bytes{};
    std::size_t length = 0;
    if (!sodiumReady() || text.isEmpty() ||
        sodium_base642bin(bytes.data(), bytes.size(), text.constData(), std::size_t(text.size()), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != SecretFileSize || std::memcmp(bytes.data(), "Ed", 2) != 0 ||
        std::memcmp(bytes.data() + 4, "B2", 2) != 0)
        return std::nullopt;
    std::array<std::uint8_t, SecretFileSize> result{};
    std::copy_n(bytes.begin(), SecretFileSize, result.begin());
    return result;
}

} // namespace

MinisignPublicKey MinisignSecretKey::publicKey() const {
    MinisignPublicKey pub;
    pub.keyId = keyId;
    std::copy_n(key.begin() + 32, 32, pub.key.begin()); // libsodium keeps the public key in the second half
    return pub;
}

bool secretKeyEncrypted(const QByteArray& file) {
    // A file that does not decode gives false as well; readMinisignSecretKey is what names that
    // error.
    const auto bytes = decodeSecretFile(file);
    return bytes && std::memcmp(bytes->data() + 2, "Sc", 2) == 0;
}

std::optional<MinisignSecretKey>
readMinisignSecretKey(const QByteArray& file, const std::optional<QByteArray>& password, QString* error) {
    auto bytes = decodeSecretFile(file);
    if (!bytes) {
        *error = QStringLiteral("not a minisign secret key file");
        return std::nullopt;
    }
    const bool scrypt = std::memcmp(bytes->data() + 2, "Sc", 2) == 0;
    if (!scrypt && ((*bytes)[2] != 0 || (*bytes)[3] != 0)) {
        *error = QStringLiteral("the secret key is protected in a way this tool does not know");
        return std::nullopt;
    }
    if (scrypt) {
        if (!password) {
            *error = QStringLiteral("the secret key is protected by a password, and none was given");
            return std::nullopt;
        }
        // The costs come from the file and not from KeyProtection, so a key made with other limits
        // still reads.
        const std::uint64_t ops = qFromLittleEndian<quint64>(bytes->data() + OpsAt);
        const std::uint64_t mem = qFromLittleEndian<quint64>(bytes->data() + MemAt);
        if (!applyScrypt(bytes->data() + SecretAt, *password, bytes->data() + SaltAt, ops, mem)) {
            *error = QStringLiteral("the password could not be turned into a key (not enough memory?)");
            return std::nullopt;
        }
    }
    // From here the id is at 0, the key at 8, its public half at 40 and the checksum at 72. A
    // wrong password leaves noise here, which the checks below reject.
    const std::uint8_t* secret = bytes->data() + SecretAt;
    const auto sum = checksum(secret);
    // "minisign -G -W" leaves the checksum of an unencrypted key zero; the key's own halves still agree.
    const std::array<std::uint8_t, 32> zero{};
    std::array<std::uint8_t, 32> derived{};
    std::array<std::uint8_t, 64> unused{};
    // The key's first half is the seed; deriving the pair from it again shows whether the stored
    // public half belongs to it. This test still counts when the checksum is zero, which is
    // accepted only without encryption.
    crypto_sign_seed_keypair(derived.data(), unused.data(), secret + 8);
    sodium_memzero(unused.data(), unused.size());
    const bool intact = (sodium_memcmp(sum.data(), secret + 8 + 64, sum.size()) == 0 ||
                         (!scrypt && sodium_memcmp(zero.data(), secret + 8 + 64, zero.size()) == 0)) &&
                        sodium_memcmp(derived.data(), secret + 8 + 32, derived.size()) == 0;
    // Copied out before the buffer is wiped, and the buffer is wiped before the verdict, so it is
    // cleared on a mismatch too.
    MinisignSecretKey key;
    std::copy_n(secret, 8, key.keyId.begin());
    std::copy_n(secret + 8, 64, key.key.begin());
    sodium_memzero(bytes->data(), bytes->size());
    if (!intact) {
        *error = scrypt ? QStringLiteral("wrong password for that key")
                        : QStringLiteral("the secret key file is damaged (its checksum does not match)");
        return std::nullopt;
    }
    return key;
}

MinisignKeyFiles makeMinisignKeyPair(const std::optional<QByteArray>& password,
                                     const KeyProtection& protection) {
    sodiumReady();
    std::array<std::uint8_t, SecretFileSize> bytes{};
    std::memcpy(bytes.data(), "Ed", 2);
    if (password)
        std::memcpy(bytes.data() + 2, "Sc", 2);
    std::memcpy(bytes.data() + 4, "B2", 2);
    randombytes_buf(bytes.data() + SaltAt, SaltSize);
    // Written with or without a password; the reader looks at them only when the file says "Sc".
    qToLittleEndian<quint64>(protection.opsLimit, bytes.data() + OpsAt);
    qToLittleEndian<quint64>(protection.memLimit, bytes.data() + MemAt);

    std::uint8_t* secret = bytes.data() + SecretAt;
    std::array<std::uint8_t, 2 + 8 + 32> pub{};
    std::memcpy(pub.data(), "Ed", 2);
    randombytes_buf(secret, 8);
    crypto_sign_keypair(pub.data() + 10, secret + 8);
    // Id and checksum have to be taken while secret is still plain: applyScrypt encrypts the id
    // bytes too, and the reader checks the sum after decrypting.
    std::copy_n(secret, 8, pub.begin() + 2);
    const auto sum = checksum(secret);
    std::copy(sum.begin(), sum.end(), secret + 8 + 64);
    if (password)
        applyScrypt(secret, *password, bytes.data() + SaltAt, protection.opsLimit, protection.memLimit);

    MinisignKeyId id{};
    std::copy_n(pub.begin() + 2, 8, id.begin());
    MinisignKeyFiles files;
    files.publicFile = "untrusted comment: minisign public key " + keyIdText(id).toLatin1() + '\n' +
                       base64(pub.data(), pub.size()) + '\n';
    files.secretFile = QByteArray("untrusted comment: minisign encrypted secret key\n") +
                       base64(bytes.data(), bytes.size()) + '\n';
    sodium_memzero(bytes.data(), bytes.size());
    return files;
}

QString keyIdText(const MinisignKeyId& id) {
    QString text;
    // From the last byte down, because the id is a little-endian number: bytes 01 02 03 04 05 06
    // 07 08 give "0807060504030201".
    for (int i = 7; i >= 0; --i)
        text += QStringLiteral("%1").arg(id[std::size_t(i)], 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

QByteArray signMinisign(const QByteArray& data, const MinisignSecretKey& key,
                        const QByteArray& trustedComment) {
    sodiumReady();
    // Signs the 64-byte digest rather than the data, which the capital "ED" tells a verifier; key
    // files say "Ed".
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const std::uint8_t*>(data.constData()),
                       std::size_t(data.size()), nullptr, 0);
    std::array<std::uint8_t, 2 + 8 + 64> signature{};
    std::memcpy(signature.data(), "ED", 2);
    std::copy(key.keyId.begin(), key.keyId.end(), signature.begin() + 2);
    crypto_sign_detached(signature.data() + 10, nullptr, digest.data(), digest.size(), key.key.data());

    // The second signature covers the first one and the trusted comment, so neither can be
    // exchanged without the other. trustedComment goes in as it is and has to be a single line.
    QByteArray global(reinterpret_cast<const char*>(signature.data() + 10), 64);
    global += trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};
    crypto_sign_detached(globalSignature.data(), nullptr,
                         reinterpret_cast<const std::uint8_t*>(global.constData()),
                         std::size_t(global.size()), key.key.data());

    return QByteArray("untrusted comment: signature from minisign secret key\n") +
           base64(signature.data(), signature.size()) + "\ntrusted comment: " + trustedComment + '\n' +
           base64(globalSignature.data(), globalSignature.size()) + '\n';
}

} // namespace quorvel::publish
