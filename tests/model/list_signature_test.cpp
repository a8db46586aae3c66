/*
 * Checks the reading and verifying of minisign signatures over a list file, from two sides. The
 * fixture tests have real key pairs sign a file in a temporary directory, then pass the list
 * bytes, the signature bytes and a set of keys to the verifier, spoiling one of them at a time.
 * The reader tests need no key pair: they give hand-written text to the parsers for signature
 * files, public keys and trusted comments. Signing works on the file on disk but verifying on
 * bytes in memory, so the fixture has to write the list before a test signs it.
 */
#include "model/list_signature.h"

#include "minisign_tool.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Tests index into this text and cut its end: byte 20 must exist, and the final newline is the
// byte that the shortened list loses.
const QByteArray List = "| Application: | Version: | Icon file: | Download file: | Registry key: |\n"
                        "| Quorvel Hub   | 1.2      |            | setup/hub.exe  | Quorvel\\Hub\\  |\n";

// Two key pairs made by minisign and a list file to sign.
class ListSignatureTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on to sign with a
    // key pair that could not be made.
    void SetUp() override {
        ASSERT_TRUE(first.isValid()) << first.errorText().toStdString();
        ASSERT_TRUE(second.isValid()) << second.errorText().toStdString();
        writeList(List);
    }

    // The file is closed when QFile goes out of scope, which flushes the bytes before minisign
    // reads them. ASSERT_TRUE needs a function returning void; the helpers that return a value use
    // EXPECT_TRUE instead.
    void writeList(const QByteArray& bytes) {
        QFile file(listFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Signatures all land at the same path beside the list, so the bytes are read back at once and
    // returned by value; a test can then hold several signatures of one list together.
    QByteArray signedBy(const MinisignKeyPair& pair, const MinisignKeyPair::SignOptions& options = {}) {
        EXPECT_TRUE(pair.sign(listFile, options));
        return readFile(listFile + ".minisig");
    }

    // A key that cannot be read is recorded as a failure, and a default-constructed one is
    // returned so that the empty optional is not dereferenced.
    MinisignPublicKey keyOf(const MinisignKeyPair& pair) {
        const auto key = readMinisignPublicKey(pair.publicKey());
        EXPECT_TRUE(key.has_value());
        return key.value_or(MinisignPublicKey{});
    }

    // Members are initialised in the order of declaration, and the three below call dir in their
    // initialisers, so dir must stay first. It is also destroyed last, after the key pairs that
    // use its path.
    QTemporaryDir dir;
    MinisignKeyPair first{dir.path(), "first"};
    MinisignKeyPair second{dir.path(), "second"};
    QString listFile = dir.filePath("Quorvel.txt");
};

// The signature file with its line index changed by edit.
QByteArray withLine(const QByteArray& file, int index, const std::function<void(QByteArray&)>& edit) {
    // The final newline yields an empty last element, so join restores the file exactly apart from
    // the edit. Index 0 is the untrusted comment, 1 the signature, 2 the trusted comment and 3 the
    // global signature; the line must exist.
    QList<QByteArray> lines = file.split('\n');
    edit(lines[index]);
    return lines.join('\n');
}

} // namespace

TEST_F(ListSignatureTest, VerifiesWhatMinisignSignedAndNothingElse) {
    const QByteArray prehashed = signedBy(first);
    const QByteArray legacy = signedBy(first, {.legacy = true, .trustedComment = {}});
    const QByteArray otherKey = signedBy(second);
    QByteArray changedList = List;
    // Flipping the lowest bit keeps the length and turns the 's' of "Version" into 'r', so only
    // the content can give the change away.
    changedList[20] = char(changedList[20] ^ 1);
    const struct {
        const char* name;
        QByteArray data;
        QByteArray signature;
        bool verifies;
    } cases[] = {
        {"prehashed", List, prehashed, true},
        {"legacy", List, legacy, true},
        {"CR LF line ends", List, QByteArray(prehashed).replace("\n", "\r\n"), true},
        {"one byte of the list changed, prehashed", changedList, prehashed, false},
        {"one byte of the list changed, legacy", changedList, legacy, false},
        {"list cut short", List.chopped(1), prehashed, false},
        {"one byte of the trusted comment changed", List,
         withLine(prehashed, 2, [](QByteArray& line) { line[line.size() - 1] = char(line.back() ^ 1); }),
         false},
        {"trusted comment lengthened", List, withLine(prehashed, 2, [](QByteArray& line) { line += ' '; }),
         false},
        {"untrusted comment changed", List,
         withLine(prehashed, 0, [](QByteArray& line) { line = "untrusted comment: anything at all"; }), true},
        {"prehashed marked legacy", List,
         withLine(
             prehashed, 1,
             [](QByteArray& line) { line = QByteArray::fromBase64(line).replace(1, 1, "d").toBase64(); }),
         false},
        {"made with another key", List, otherKey, false},
    };
    // Only the first key is accepted, which is what makes the otherwise sound signature of the
    // second pair fail.
    const std::vector<MinisignPublicKey> keys{keyOf(first)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto comment = verifiedTrustedComment(c.data, c.signature, keys);
        EXPECT_EQ(comment.has_value(), c.verifies);
        if (c.verifies) {
            EXPECT_TRUE(trustedTimestamp(*comment).has_value()) << comment->toStdString();
        }
    }
}

TEST_F(ListSignatureTest, AnyOfSeveralKeysMayHaveSigned) {
    // The signing key comes last in the two-key set, so the verifier has to look past a key that
    // does not match. An empty set accepts nothing.
    const QByteArray signature = signedBy(second);
    EXPECT_FALSE(verifiedTrustedComment(List, signature, {keyOf(first)}));
    EXPECT_TRUE(verifiedTrustedComment(List, signature, {keyOf(first), keyOf(second)}));
    EXPECT_FALSE(verifiedTrustedComment(List, signature, {}));

    // The other key under this key's id: the id matches, the key does not.
    MinisignPublicKey impostor = keyOf(first);
    // The signature names its key by id, so this id gets past the lookup and only the check
    // against the key itself can refuse it.
    impostor.keyId = keyOf(second).keyId;
    EXPECT_FALSE(verifiedTrustedComment(List, signature, {impostor}));
}

TEST_F(ListSignatureTest, TrustedCommentIsTheTextAfterItsPrefix) {
    const QByteArray signature =
        signedBy(first, {.legacy = false, .trustedComment = "timestamp:1700000000\tfile:Quorvel.txt"});
    const auto comment = verifiedTrustedComment(List, signature, {keyOf(first)});
    ASSERT_TRUE(comment);
    EXPECT_EQ(*comment, "timestamp:1700000000\tfile:Quorvel.txt");
    EXPECT_EQ(trustedTimestamp(*comment), 1700000000);
}

TEST(ListSignatureReader, RefusesMalformedFiles) {
    // A signature line decodes to 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
    // signature. In base64 that is 100 characters ending in one '=', which the case without
    // padding removes. The global signature is 64 bare bytes, so swapping the two lines gives both
    // a wrong length.
    const QByteArray signature = QByteArray("ED" + QByteArray(72, 'k')).toBase64();
    const QByteArray global = QByteArray(64, 'g').toBase64();
    const auto file = [&](const QByteArray& untrusted, const QByteArray& sig, const QByteArray& trusted,
                          const QByteArray& glob) {
        return untrusted + "\n" + sig + "\n" + trusted + "\n" + glob + "\n";
    };
    const QByteArray good = file("untrusted comment: x", signature, "trusted comment: timestamp:1", global);
    // If this file were refused too, the cases below would pass without showing anything about
    // their own defect.
    ASSERT_TRUE(readMinisignSignature(good)) << "the well-formed file the cases below spoil";
    const struct {
        const char* name;
        QByteArray file;
    } cases[] = {
        {"empty", ""},
        {"three lines", good.left(good.lastIndexOf('\n', good.size() - 2) + 1)},
        {"no untrusted comment prefix", file("comment: x", signature, "trusted comment: t", global)},
        {"no trusted comment prefix", file("untrusted comment: x", signature, "trusted: t", global)},
        {"signature lines swapped", file("untrusted comment: x", global, "trusted comment: t", signature)},
        {"signature not base64",
         file("untrusted comment: x", signature.left(90) + "!!!!", "trusted comment: t", global)},
        {"signature without padding",
         file("untrusted comment: x", QByteArray(signature).replace("=", ""), "trusted comment: t", global)},
        {"signature one byte short",
         file("untrusted comment: x", QByteArray("ED" + QByteArray(71, 'k')).toBase64(), "trusted comment: t",
              global)},
        {"signature one byte long",
         file("untrusted comment: x", QByteArray("ED" + QByteArray(73, 'k')).toBase64(), "trusted comment: t",
              global)},
        {"unknown algorithm", file("untrusted comment: x", QByteArray("EX" + QByteArray(72, 'k')).toBase64(),
                                   "trusted comment: t", global)},
        {"global signature short",
         file("untrusted comment: x", signature, "trusted comment: t", QByteArray(63, 'g').toBase64())},
        {"blank line before the global signature",
         file("untrusted comment: x", signature, "trusted comment: t", "\n" + global)},
        {"blank after the base64",
         file("untrusted comment: x", signature + " ", "trusted comment: t", global)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(readMinisignSignature(c.file));
    }
}

TEST(ListSignatureReader, PublicKeysAsMinisignPrintsThem) {
    const QString a = "RWRIgqh4ZIKuEC8fxAqRtj88XoL6RwmLCqhW8NJEMenpPUy6NKqqihZC";
    const QString b = "RWS64dPRlahTOvdP6IzHF19pJD289Al2ZKcloji/Z9FdpVbJrO3V9sir";
    // A public key is 42 bytes (2 for the algorithm, 8 for the id, 32 for the key), exactly 56
    // base64 characters without padding, so one character fewer cannot be a key. Keys may be
    // separated by any of the blanks shown and surrounded by other words, but a key on an
    // untrusted comment line does not count.
    const struct {
        const char* name;
        QString text;
        int keys;
    } cases[] = {
        {"the key alone", a, 1},
        {"the public key file", "untrusted comment: minisign public key 10AE826478A88248\n" + a + "\n", 1},
        {"two files, CR LF", "untrusted comment: one\r\n" + a + "\r\nuntrusted comment: two\r\n" + b + "\r\n",
         2},
        {"two keys on one line", a + "  " + b, 2},
        {"keys separated by a tab", a + "\t" + b, 2},
        {"garbage around a key", "not a key\n" + a + "\n###", 1},
        {"key with a character missing", a.chopped(1), 0},
        {"a signature line is not a key",
         "RURIgqh4ZIKuENt1iNcY5PiOttjvs2VyIs83JcwwDpH61mvUZ7vBRqhs3i8W0eXSAAq18+itjPguRqiDxAD9hENQVYI+"
         "QismoAc=",
         0},
        {"key of another algorithm", QString::fromLatin1(QByteArray("Ex" + QByteArray(40, 'k')).toBase64()),
         0},
        {"only the comment", "untrusted comment: " + a, 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readMinisignPublicKeys(c.text).size(), std::size_t(c.keys));
    }
    const auto key = readMinisignPublicKey(a);
    ASSERT_TRUE(key);
    // minisign prints the id as a little-endian number in its comments: 10AE826478A88248.
    EXPECT_EQ(key->keyId, (MinisignKeyId{0x48, 0x82, 0xa8, 0x78, 0x64, 0x82, 0xae, 0x10}));
}

TEST(ListSignatureReader, TimestampOfTheTrustedComment) {
    // The value must be digits up to the end of its tab-separated field, which may stand anywhere
    // in the comment. Eighteen nines fit a signed 64-bit integer, whose maximum is about 9.22e18;
    // nineteen do not, and give no timestamp rather than a wrapped one.
    const struct {
        QByteArray comment;
        std::optional<std::int64_t> timestamp;
    } cases[] = {
        {"timestamp:1797402854\tfile:Quorvel.txt\thashed", 1797402854},
        {"file:Quorvel.txt\ttimestamp:5", 5},
        {"timestamp:0", 0},
        {"timestamp:999999999999999999", 999999999999999999},
        {"timestamp:9999999999999999999", std::nullopt},
        {"timestamp:", std::nullopt},
        {"timestamp:12a", std::nullopt},
        {"timestamp:-1", std::nullopt},
        {"timestamp: 12", std::nullopt},
        {"file:x timestamp:12", std::nullopt},
        {"release 2.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment.toStdString());
        EXPECT_EQ(trustedTimestamp(c.comment), c.timestamp);
    }
}

TEST(ListSignatureReader, ReadsTimestampAndExpiryFieldsOfTheTrustedComment) {
    const std::optional<std::int64_t> none;
    // A missing expiry gives no value, but an unreadable one gives 0, a moment long past. With a
    // space instead of a tab the whole text is one field: its timestamp is not all digits and no
    // field starts with "expires:", so both are empty. The readable expiry lies 2592000 seconds,
    // or 30 days, after the timestamp.
    const struct {
        const char* comment;
        std::optional<std::int64_t> timestamp;
        std::optional<std::int64_t> expiry;
    } cases[] = {
        {"timestamp:1700000000\tfile:Quorvel.txt\thashed", 1700000000, none},
        {"timestamp:1700000000\texpires:1702592000\tfile:Quorvel.txt", 1700000000, 1702592000},
        {"file:Quorvel.txt\texpires:1702592000\ttimestamp:1700000000", 1700000000, 1702592000},
        // An expiry the program cannot read has passed: the list is never taken for one that never expires.
        {"timestamp:1700000000\texpires:soon", 1700000000, 0},
        {"timestamp:1700000000\texpires:", 1700000000, 0},
        // Fields are separated by tabs, as minisign separates its own.
        {"timestamp:1700000000 expires:1702592000", none, none},
        {"expires:1702592000", none, 1702592000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(trustedTimestamp(c.comment), c.timestamp);
        EXPECT_EQ(trustedExpiry(c.comment), c.expiry);
    }
}
