/*
 * Checks minisign signatures with libsodium and reads numbers from the comment such a signature
 * covers. verifiedTrustedComment ties the steps together: it parses the signature file, tries the
 * given keys in turn, and hands back the comment only after both signatures in the file hold for
 * one key. trustedTimestamp and trustedExpiry merely parse the text they get, so whoever calls
 * them must have had that comment verified first. A malformed key or signature file gives an empty
 * optional, with no reason attached.
 */
#include "list_signature.h"

#include <QByteArrayList>
#include <QByteArrayView>
#include <QStringList>

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

constexpr QByteArrayView UntrustedPrefix = "untrusted comment: ";
constexpr QByteArrayView TrustedPrefix = "trusted comment: ";
constexpr QByteArrayView TimestampField = "timestamp:";
constexpr QByteArrayView ExpiryField = "expires:";

bool sodiumReady() {
    // Safe to call from any thread and any number of times; -1 only when the library cannot work at all.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Exactly size bytes from strict base64 (padding required, nothing else on the line).
template <std::size_t size> std::optional<std::array<std::uint8_t, size>> decodeExactly(QByteArrayView text) {
    std::array<std::uint8_t, size + 1> bytes{}; // one spare byte, so that a longer text is refused
    std::size_t length = 0;
    if (text.isEmpty() || sodium_base642bin(bytes.data(), bytes.size(), text.data(), std::size_t(text.size()),
                                            nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // A text that is too short decodes without an error, so the length has to be compared as well.
    if (length != size)
        return std::nullopt;
    std::array<std::uint8_t, size> result{};
    std::copy_n(bytes.begin(), size, result.begin());
    return result;
}

// The line at the start of rest, without its line break; rest moves past it. Nothing at the end of the text.
std::optional<QByteArrayView> takeLine(QByteArrayView& rest) {
    if (rest.isEmpty())
        return std::nullopt;
    const qsizetype end = rest.indexOf('\n');
    QByteArrayView line = end < 0 ? rest : rest.first(end);
    rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
    // One CR is dropped so that a file with CR LF breaks gives the same comment bytes, which are
    // signed, as one with LF.
    return line.endsWith('\r') ? line.chopped(1) : line;
}

bool verifyDetached(const std::uint8_t* signature, const std::uint8_t* message, std::size_t length,
                    const MinisignPublicKey& key) {
    return crypto_sign_verify_detached(signature, message, length, key.key.data()) == 0;
}

} // namespace

std::optional<MinisignPublicKey> readMinisignPublicKey(const QString& base64) {
    const QByteArray text = base64.toLatin1();
    if (text.size() != base64.size()) // not Latin-1 text at all
        return std::nullopt;
    // Two algorithm letters, an 8-byte key number and the 32-byte Ed25519 key: 42 bytes, or 56
    // base64 characters.
    const auto bytes = decodeExactly<2 + 8 + 32>(text);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, key.keyId.size(), key.keyId.begin());
    std::copy_n(bytes->begin() + 2 + 8, key.key.size(), key.key.begin());
    return key;
}

// Words that do not parse as a key are passed over silently, so the result may be empty; order and
// duplicates are kept.
std::vector<MinisignPublicKey> readMinisignPublicKeys(const QString& text) {
    std::vector<MinisignPublicKey> keys;
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("untrusted comment:")))
            continue;
        // Blanks also separate keys, so that a build setting can hold several on one line.
        for (const QString& word : trimmed.simplified().split(u' ', Qt::SkipEmptyParts)) {
            if (const auto key = readMinisignPublicKey(word))
                keys.push_back(*key);
        }
    }
    return keys;
}

std::optional<MinisignSignature> readMinisignSignature(const QByteArray& file) {
    QByteArrayView rest(file);
    const auto untrusted = takeLine(rest);
    const auto signatureLine = takeLine(rest);
    const auto trusted = takeLine(rest);
    const auto globalLine = takeLine(rest);
    // Testing the fourth line is enough before the others are dereferenced: takeLine gives nothing
    // once the text has run out, so a fourth line means that the first three were there. Text
    // after the fourth line is ignored.
    if (!globalLine || !untrusted->startsWith(UntrustedPrefix) || !trusted->startsWith(TrustedPrefix))
        return std::nullopt;

    // Two algorithm letters, the 8-byte key number and the 64-byte signature.
    const auto signatureBytes = decodeExactly<2 + 8 + 64>(*signatureLine);
    const auto globalBytes = decodeExactly<64>(*globalLine);
    if (!signatureBytes || !globalBytes || (*signatureBytes)[0] != 'E')
        return std::nullopt;
    MinisignSignature signature;
    // The second letter says what was signed: "d" the data itself, "D" its BLAKE2b digest.
    switch ((*signatureBytes)[1]) {
    case 'd':
        signature.prehashed = false;
        break;
    case 'D':
        signature.prehashed = true;
        break;
    default:
        return std::nullopt;
    }
    std::copy_n(signatureBytes->begin() + 2, signature.keyId.size(), signature.keyId.begin());
    std::copy_n(signatureBytes->begin() + 2 + 8, signature.signature.size(), signature.signature.begin());
    // Copied out because the views point into file, and kept byte for byte because the global
    // signature covers exactly these bytes, without the prefix.
    signature.trustedComment = trusted->sliced(TrustedPrefix.size()).toByteArray();
    signature.globalSignature = *globalBytes;
    return signature;
}

bool verifyMinisign(const QByteArray& data, const MinisignSignature& signature,
                    const MinisignPublicKey& key) {
    // The key number only selects the key; the proof is in the two signature checks below.
    if (!sodiumReady() || signature.keyId != key.keyId)
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    bool dataSigned = false;
    if (signature.prehashed) {
        // The digest must have the full 64 bytes and use no hash key, as the signer's did, or the
        // signature would not match.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        if (crypto_generichash(digest.data(), digest.size(), bytes, std::size_t(data.size()), nullptr, 0) !=
            0)
            return false;
        dataSigned = verifyDetached(signature.signature.data(), digest.data(), digest.size(), key);
    } else {
        dataSigned = verifyDetached(signature.signature.data(), bytes, std::size_t(data.size()), key);
    }
    if (!dataSigned)
        return false;
    // The global signature covers the 64 raw signature bytes followed directly by the comment, in
    // that order.
    QByteArray global(reinterpret_cast<const char*>(signature.signature.data()),
                      qsizetype(signature.signature.size()));
    global += signature.trustedComment;
    // This second check binds the comment to the data signature; without it, an altered timestamp
    // or expiry would pass along with genuine data.
    return verifyDetached(signature.globalSignature.data(),
                          reinterpret_cast<const std::uint8_t*>(global.constData()),
                          std::size_t(global.size()), key);
}

std::optional<QByteArray> verifiedTrustedComment(const QByteArray& data, const QByteArray& signatureFile,
                                                 const std::vector<MinisignPublicKey>& keys) {
    const std::optional<MinisignSignature> signature = readMinisignSignature(signatureFile);
    if (!signature)
        return std::nullopt;
    // The first key that verifies decides; with an empty key list nothing verifies.
    for (const MinisignPublicKey& key : keys) {
        if (verifyMinisign(data, *signature, key))
            return signature->trustedComment;
    }
    return std::nullopt;
}

namespace {

// The number of the first tab-separated field that begins with name: nothing when there is none, a negative
// number when it is not a number.
std::optional<std::int64_t> numberField(const QByteArray& trustedComment, QByteArrayView name) {
    // The first field with the name settles the result, even when it is unreadable and a later one
    // is not.
    for (const QByteArray& field : trustedComment.split('\t')) {
        if (!field.startsWith(name))
            continue;
        const QByteArrayView digits = QByteArrayView(field).sliced(name.size());
        // Eighteen digits fit in 64 bits, so the conversion cannot overflow. Signs and blanks are
        // refused too: "timestamp:1234" gives 1234, "timestamp:+5" gives -1.
        if (digits.isEmpty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return -1;
        return digits.toLongLong();
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> trustedTimestamp(const QByteArray& trustedComment) {
    const std::optional<std::int64_t> seconds = numberField(trustedComment, TimestampField);
    // A missing field and an unreadable one are treated alike here, unlike in trustedExpiry.
    if (!seconds || *seconds < 0)
        return std::nullopt;
    return seconds;
}

std::optional<std::int64_t> trustedExpiry(const QByteArray& trustedComment) {
    const std::optional<std::int64_t> seconds = numberField(trustedComment, ExpiryField);
    if (!seconds)
        return std::nullopt;
    // An unreadable expiry becomes 0, the earliest value, so that it is not mistaken for a comment
    // without one: "expires:soon" gives 0, no such field gives nothing.
    return std::max<std::int64_t>(*seconds, 0);
}

} // namespace quorvel
