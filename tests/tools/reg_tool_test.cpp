/*
 * Checks the registry command-line tool against a hive in a test home, in two ways. Most of the
 * checking happens in process: runCommand gets the arguments, an open registry and string streams,
 * and returns a status with the captured output. The rest starts the built executable, where exit
 * codes, memory, locking and the place of the hive matter. Tests seed or import a tree, take a
 * text snapshot of the whole hive, run a command and compare again, so that a stray change
 * anywhere shows up. Each test gets its own fixture object and with it its own home.
 */
#include "reg_file.h"
#include "reg_tool.h"

#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace quorvel;
using namespace quorvel::regtool;
using platform::RegAccess;
using platform::RegValue;

namespace {

using Snapshot = std::map<QString, QString>;

// Every key and value below the root as text, so that two states of the hive compare as wholes.
void collect(platform::Registry& registry, const QString& path, Snapshot& out) {
    // The root is the empty path. A key that cannot be opened adds nothing to the map, so it shows
    // up in a comparison as a missing entry.
    auto key = registry.openKey(u16(path), RegAccess::Read);
    if (!key)
        return;
    // The key gets an entry of its own; without it a key that has no values and no subkeys could
    // vanish or appear unnoticed.
    out[path] = QStringLiteral("<key>");
    for (const auto& name : key->valueNames()) {
        const auto value = key->readValue(name);
        // A value that is listed but cannot be read still gets an entry, so two snapshots differ
        // when only one of them could read it.
        QString text = QStringLiteral("<unreadable>");
        if (value) {
            const QByteArray data(reinterpret_cast<const char*>(value->data.data()),
                                  qsizetype(value->data.size()));
            // Where the content sits depends on the type: strings are in text, a DWORD in dword,
            // other types in data. Joining all of them with the type number catches a change of
            // type as well as one of content.
            text = QString::number(value->type) + u':' + fromU16(value->text) + u':' +
                   QString::number(value->dword) + u':' + QString::fromLatin1(data.toHex());
        }
        // The default value has an empty name, so its entry ends right after the separator and
        // stays apart from the entry of the key itself.
        out[path + QStringLiteral(" | ") + fromU16(name)] = text;
    }
    // Below the root the child's path is its bare name. Joining with a backslash there would give
    // "\Software", which is not the form of the paths the tests open.
    for (const auto& name : key->subKeyNames())
        collect(registry, path.isEmpty() ? fromU16(name) : path + u'\\' + fromU16(name), out);
}

// Opens the registry anew for each call, so the result does not depend on a handle that a test
// still holds. The comparison of two snapshots is a plain map comparison, independent of the order
// in which keys and values are listed.
Snapshot snapshot() {
    Snapshot out;
    collect(*platform::openCurrentUserRegistry(), QString(), out);
    return out;
}

// Gives repeatable bytes that are easy to predict: the first three are 11, 48 and 85, or 0b, 30
// and 55 in hex, which the export test looks for. As 37 is odd, 256 bytes in a row take all 256
// values before the pattern repeats.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t((i * 37 + 11) & 0xFF);
    return bytes;
}

// What one run of the tool left behind, in process or as a child: its status, 0 for success and 1
// for the refusals tested here, and the text of both output streams.
struct Result {
    int status;
    QString out;
    QString err;
};

class RegToolTest : public ::testing::Test {
protected:
    // Runs one command in process on a freshly opened registry. With the default empty input, a
    // command that asks a question meets the end of input at once, which counts as a refusal and
    // gives status 1.
    Result run(const QStringList& arguments, const QString& input = {}) {
        // The input is copied because QTextStream needs a pointer to a QString it may modify, and
        // the parameter is const.
        QString out, err, in = input;
        QTextStream outStream(&out), errStream(&err), inStream(&in);
        auto registry = platform::openCurrentUserRegistry();
        const int status = runCommand(arguments, *registry, {outStream, errStream, inStream});
        outStream.flush();
        errStream.flush();
        return {status, out, err};
    }

    // Opening for writing truncates, so a loop may reuse one name without leftovers from a longer
    // earlier file. The QFile closes when the function returns, so the bytes are on disk before a
    // command reads them. A failed open is reported with EXPECT because ASSERT works only in
    // functions that return void.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString fileName = m_home.path(name);
        QFile file(fileName);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return fileName;
    }

    // A small tree that every refused command must leave exactly as it is.
    void seed() {
        // An ASSERT that fails here ends only this helper, not the test that called it.
        auto registry = platform::openCurrentUserRegistry();
        // The last argument asks for the key to be created along with its missing parents.
        auto key = registry->openKey(u"Software\\Quorvel\\QuorvelHub", RegAccess::Write, true);
        ASSERT_TRUE(key);
        // Path is written before Count, and the query tests expect them listed in that order, so
        // swapping the two writes would break their expected output.
        ASSERT_TRUE(key->writeString(u"Path", u"/opt/hub/hub.exe"));
        ASSERT_TRUE(key->writeDWord(u"Count", 3));
        // This key stays without values, which gives the tests a subkey that only its own
        // existence can reveal.
        ASSERT_TRUE(registry->openKey(u"Software\\Quorvel\\QuorvelHub\\Sub", RegAccess::Write, true));
    }

    // Supplies the paths for the files the tests write. It is a member so that it exists before
    // the test body runs and outlives all registry handles opened there.
    test::ScopedTestHome m_home;
};

// Goes full circle: build a tree of awkward names and values, export it, check the text of the
// file, delete the tree, import the file and compare the hive with its first state.
TEST_F(RegToolTest, ExportedFileImportsBackToTheSameValues) {
    {
        auto registry = platform::openCurrentUserRegistry();
        // Brackets, spaces and an equals sign are part of the syntax of a .reg file, so a key name
        // containing them shows whether section lines are parsed by position or by the first
        // special character.
        auto key = registry->openKey(u"Software\\Quorvel\\Odd [Key] = x", RegAccess::Write, true);
        ASSERT_TRUE(key);
        // D800 is the first half of a surrogate pair and has no partner here, so the string is not
        // valid UTF-16. As the text of a value it must survive the round trip; as part of a value
        // name such a unit is refused, as the test of bad imports shows.
        const std::u16string loneSurrogate = {u'a', char16_t(0xD800), u'b'};
        // The pairs are name and text. The empty name is the default value, written as @ in the
        // file, and the text "-" must stay a quoted string because a bare - after the equals sign
        // deletes the value.
        const std::pair<std::u16string, std::u16string> strings[] = {
            {u"Plain", u"/opt/quorvel/hub.exe"},
            {u"Empty", u""},
            {u"", u"the default value"},
            {u"Quote \"and\" back\\slash", u"C:\\Program Files\\\"Quorvel\"\\"},
            {u"Unicode \u00c4 \U0001F600", u"Gr\u00fc\u00dfe \u2713 \U0001F600 ;[x]=@"},
            {u"Lines", u"first\r\nsecond\ttab"},
            {u"Lone", loneSurrogate},
            {u"=@;", u"-"},
            {u"\uFEFFMarked", u"\uFEFFtext that begins with a byte-order mark"},
        };
        for (const auto& [name, text] : strings)
            ASSERT_TRUE(key->writeString(name, text));
        ASSERT_TRUE(key->writeDWord(u"Zero", 0));
        ASSERT_TRUE(key->writeDWord(u"Max", 0xFFFFFFFFu));
        ASSERT_TRUE(key->writeDWord(u"Ten", 10));
        // At three characters per byte, 5000 bytes need some 15000 characters, which forces the
        // export to break the value over many continued lines.
        ASSERT_TRUE(key->writeBinary(u"Long", pattern(5000)));
        ASSERT_TRUE(key->writeBinary(u"EmptyBinary", {}));
        // Type 2 is an expandable string, given here as raw UTF-16 with the low byte first: the
        // text %X% and its two-byte terminator.
        ASSERT_TRUE(key->writeRaw(u"Expand", 2, {'%', 0, 'X', 0, '%', 0, 0, 0}));
        ASSERT_TRUE(key->writeRaw(u"Qword", 11, pattern(8)));
        // The type number is far above the named ones and must be kept as it is, not cut down to
        // one or two bytes.
        ASSERT_TRUE(key->writeRaw(u"BigType", 0x12345, pattern(3)));
        auto deep =
            registry->openKey(u"Software\\Quorvel\\Odd [Key] = x\\Child\\Grandchild", RegAccess::Write, true);
        ASSERT_TRUE(deep->writeDWord(u"Deep", 7));
        // This key lies beside the exported one. It must not appear in the file, and it must
        // survive the deletion, or the final comparison would fail.
        ASSERT_TRUE(registry->openKey(u"Software\\Other", RegAccess::Write, true));
    }
    const Snapshot before = snapshot();
    const QString file = m_home.path(QStringLiteral("export.reg"));

    const Result exported = run({"export", "HKCU\\Software\\Quorvel", file});
    ASSERT_EQ(exported.status, 0) << exported.err.toStdString();

    const QByteArray bytes = test::readFile(file);
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    QString text;
    // Starts at 2 to skip the byte-order mark and joins each pair with the low byte first: 5B 00
    // becomes 005B, an opening bracket. Working by code unit also carries the lone surrogate over
    // unchanged.
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                               "[HKEY_CURRENT_USER\\Software\\Quorvel]\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Ten\"=dword:0000000a\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("@=\"the default value\"\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(
        "\"Quote \\\"and\\\" back\\\\slash\"=\"C:\\\\Program Files\\\\\\\"Quorvel\\\"\\\\\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Long\"=hex:0b,30,55,")));
    EXPECT_TRUE(
        text.contains(QStringLiteral("\"\uFEFFMarked\"=\"\uFEFFtext that begins with a byte-order mark\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Expand\"=hex(2):25,00,58,00,25,00,00,00\r\n")));
    // The first check bounds the length of each line; the one after it looks for the way a line is
    // broken: after a comma, with a backslash, CR LF and an indent of two spaces.
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        EXPECT_LE(line.size(), 80) << line.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(",\\\r\n  ")));
    EXPECT_FALSE(text.contains(QStringLiteral("Software\\Other")));

    // The deletion must be seen to work before the import. Otherwise an import that does nothing
    // would still find the old tree and pass.
    ASSERT_TRUE(platform::openCurrentUserRegistry()->deleteKey(u"Software\\Quorvel"));
    ASSERT_NE(snapshot(), before);
    const Result imported = run({"import", file});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
    EXPECT_EQ(snapshot(), before);

    // Importing over the values that are already there changes nothing either.
    ASSERT_EQ(run({"import", file}).status, 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(RegToolTest, ImportReadsHandWrittenUtf8AndAppliesDeletions) {
    seed();
    // The rows mix forms the export never writes: bare LF, the short root name, a root in lower
    // case, spaces around the equals sign and an upper-case DWORD. They also delete a value and a
    // key that do not exist, which must not be an error. The last letter of the text is spelled
    // \x65 because a plain e after \x9f would be read as one more hex digit.
    const QByteArray body = "Windows Registry Editor Version 5.00\n"
                            "\n"
                            "; a comment\n"
                            "[-HKCU\\Software\\Quorvel\\QuorvelHub\\Sub]\n"
                            "\"Ignored\"=\"under a deleted key\"\n"
                            "[hkey_current_user\\Software\\Quorvel\\QuorvelHub]\n"
                            "\"Count\"=-\n"
                            "\"Missing\"=-\n"
                            "\"Text\" = \"Gr\xc3\xbc\xc3\x9f\x65\"\n"
                            "\"Dword\"=DWORD:0000FFFF\n"
                            "\"Hex4\"=hex(4):01,00,00,00\n"
                            "\"Hex1\"=hex(1):68,00,69,00,00,00\n"
                            "\"Split\"=hex:01,02,\\\n"
                            "   03,\\\n"
                            "  04\n"
                            "@=\"def\"\n"
                            "[-HKEY_CURRENT_USER\\Software\\NotThere]\n";
    // The same body must import alike with and without the UTF-8 byte-order mark. In the second
    // round Count is already gone, so its deletion then meets a missing value too.
    for (const QByteArray& prefix : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
        const QString file = writeFile(QStringLiteral("in.reg"), prefix + body);
        const Result result = run({"import", file});
        ASSERT_EQ(result.status, 0) << result.err.toStdString();

        auto registry = platform::openCurrentUserRegistry();
        // The value listed under the deleted key must be skipped; storing it would bring the key
        // back.
        EXPECT_FALSE(registry->keyExists(u"Software\\Quorvel\\QuorvelHub\\Sub"));
        auto key = registry->openKey(u"Software\\Quorvel\\QuorvelHub", RegAccess::Read);
        ASSERT_TRUE(key);
        EXPECT_FALSE(key->readValue(u"Count"));
        EXPECT_TRUE(key->readValue(u"Text")->text == u"Gr\u00fc\u00dfe");
        EXPECT_EQ(key->readValue(u"Dword")->dword, 0xFFFFu);
        // hex(4) carries the bytes of a DWORD with the low byte first, so 01,00,00,00 must arrive
        // as the number 1 in the dword field, just as if written with dword:.
        EXPECT_EQ(key->readValue(u"Hex4")->type, platform::REG_TYPE_DWORD);
        EXPECT_EQ(key->readValue(u"Hex4")->dword, 1u);
        // The six bytes are h, i and a terminator in UTF-16; the terminator is not part of the
        // text that is read back.
        EXPECT_TRUE(key->readValue(u"Hex1")->text == u"hi");
        // The value runs over three lines of the file; the backslashes and the indents of
        // differing width must drop out and leave four bytes.
        EXPECT_EQ(key->readValue(u"Split")->data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
        EXPECT_TRUE(key->readValue(u"")->text == u"def");
        // Path is not mentioned in the file: an import merges into an existing key and does not
        // replace it.
        EXPECT_TRUE(key->readValue(u"Path")->text == u"/opt/hub/hub.exe");
        EXPECT_FALSE(registry->keyExists(u"Software\\NotThere"));
        // Puts the subkey back so that the next round has something to delete again.
        ASSERT_TRUE(registry->openKey(u"Software\\Quorvel\\QuorvelHub\\Sub", RegAccess::Write, true));
    }
}

TEST_F(RegToolTest, BadImportIsRefusedWholeAndLeavesTheHiveUnchanged) {
    seed();
    const Snapshot before = snapshot();
    // Each file starts with lines that would change the hive, so that a partial import would show.
    const QByteArray good = "Windows Registry Editor Version 5.00\r\n\r\n"
                            "[-HKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelHub\\Sub]\r\n"
                            "[HKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelHub]\r\n"
                            "\"Path\"=\"/changed\"\r\n";
    // Each row has a label for the failure trace, the bytes of the file and a fragment that the
    // error must contain, so that a file refused for the wrong reason fails too. Several rows sit
    // just past a limit: nine digits where a dword holds eight, three bytes for hex(4), and one
    // byte for hex(1), where characters take two.
    const struct {
        const char* what;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"no header", "[HKEY_CURRENT_USER\\Software\\X]\r\n", "line 1"},
        {"unknown root", good + "[Software\\X]\r\n", "HKCU"},
        {"whole root deleted", good + "[-HKEY_CURRENT_USER]\r\n", "whole"},
        {"empty key part", good + "[HKEY_CURRENT_USER\\Software\\\\X]\r\n", "empty part"},
        {"value before key", "Windows Registry Editor Version 5.00\r\n\"A\"=\"b\"\r\n", "before"},
        {"single backslash", good + "\"A\"=\"C:\\Program Files\"\r\n", "backslash"},
        {"escaped NUL", good + "\"A\"=\"a\\0b\"\r\n", "backslash"},
        {"unterminated", good + "\"A\"=\"open\r\n", "closing quote"},
        {"text after string", good + "\"A\"=\"x\" y\r\n", "after"},
        {"no equals", good + "\"A\" \"x\"\r\n", "="},
        {"bad dword", good + "\"A\"=dword:xyz\r\n", "dword"},
        {"long dword", good + "\"A\"=dword:123456789\r\n", "dword"},
        {"bad hex", good + "\"A\"=hex:01,2g\r\n", "hex"},
        {"three-digit byte", good + "\"A\"=hex:001\r\n", "hex"},
        {"continued past end", good + "\"A\"=hex:01,\\\r\n", "no line follows"},
        {"short hex(4)", good + "\"A\"=hex(4):01,02,03\r\n", "four bytes"},
        {"odd hex(1)", good + "\"A\"=hex(1):41\r\n", "even"},
        {"bad hex type", good + "\"A\"=hex(zz):01\r\n", "type"},
        {"unknown data", good + "\"A\"=string:x\r\n", "unrecognised"},
        {"stray text", good + "junk\r\n", "unexpected"},
        {"invalid utf-8", good + "\"A\"=\"\xff\xfe\xfd\"\r\n", "UTF-8"},
    };
    // The hive is seeded once, before the loop, and each round compares with that same state.
    // EXPECT lets the remaining rows run after one has failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = writeFile(QStringLiteral("bad.reg"), c.bytes);
        const Result result = run({"import", file});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.startsWith(QStringLiteral("ERROR: "))) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QLatin1String(c.message))) << result.err.toStdString();
        EXPECT_EQ(snapshot(), before);
    }

    // A file that parses but cannot be stored (a name that is not valid UTF-16) is rolled back as a whole.
    QString text = QString::fromUtf8(good) + QStringLiteral("\"x") + QChar(char16_t(0xDC00)) +
                   QStringLiteral("\"=\"y\"\r\n");
    // The file has to be UTF-16 because valid UTF-8 has no form for a lone surrogate. Each unit is
    // written with its low byte first, so DC00 becomes the bytes 00 DC.
    QByteArray utf16("\xFF\xFE", 2);
    for (QChar c : text)
        utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    const Result result = run({"import", writeFile(QStringLiteral("unstorable.reg"), utf16)});
    EXPECT_EQ(result.status, 1);
    // The deletion and the new Path stand before the name that cannot be stored. An unchanged
    // snapshot therefore shows that work already begun was undone.
    EXPECT_TRUE(result.err.contains(QStringLiteral("Nothing was imported"))) << result.err.toStdString();
    EXPECT_EQ(snapshot(), before);

    EXPECT_EQ(run({"import", m_home.path(QStringLiteral("missing.reg"))}).status, 1);
}

TEST_F(RegToolTest, BadCommandLinesAreRefusedAndChangeNothing) {
    seed();
    const Snapshot before = snapshot();
    const QString key = QStringLiteral("HKCU\\Software\\Quorvel\\QuorvelHub");
    // Status 1 is also what an unanswered question gives, so the message is what proves that the
    // command itself was refused. The numbers mark the edges: 4294967296 is 2 to the power of 32
    // and 18446744073709551616 is 2 to the power of 64, each one more than its type can hold. An
    // empty string inside REG_MULTI_SZ is refused because an empty string is what ends such a
    // list.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{}, "Invalid syntax"},
        {{"frobnicate", key}, "Unknown command"},
        {{"add"}, "Invalid syntax"},
        {{"add", "HKLM\\Software\\X", "/v", "A", "/f"}, "only HKEY_CURRENT_USER"},
        {{"add", "HKEY_USERS\\X", "/f"}, "HKEY_USERS is not"},
        {{"add", "\\\\server\\HKCU\\X", "/f"}, "remote"},
        {{"add", "Software\\X", "/f"}, "must begin with HKCU"},
        {{"add", "HKCU\\Software\\\\X", "/f"}, "empty part"},
        {{"add", "HKCU\\Software\\X\\\\", "/f"}, "empty part"},
        {{"add", key, "/v", "A", "/t", "REG_DWORD", "/d", "abc", "/f"}, "REG_DWORD needs"},
        {{"add", key, "/v", "A", "/t", "REG_DWORD", "/d", "4294967296", "/f"}, "REG_DWORD needs"},
        {{"add", key, "/v", "A", "/t", "REG_DWORD", "/d", "-1", "/f"}, "REG_DWORD needs"},
        {{"add", key, "/v", "A", "/t", "REG_DWORD", "/d", "00x1", "/f"}, "REG_DWORD needs"},
        {{"add", key, "/v", "A", "/t", "REG_DWORD", "/f"}, "REG_DWORD needs"},
        {{"add", key, "/v", "A", "/t", "REG_QWORD", "/d", "18446744073709551616", "/f"}, "REG_QWORD needs"},
        {{"add", key, "/v", "A", "/t", "REG_QWORD", "/d", "-0x1", "/f"}, "REG_QWORD needs"},
        {{"add", key, "/v", "A", "/t", "REG_BINARY", "/d", "0g", "/f"}, "REG_BINARY needs"},
        {{"add", key, "/v", "A", "/t", "REG_BINARY", "/d", "0x01", "/f"}, "REG_BINARY needs"},
        {{"add", key, "/v", "A", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b", "/f"}, "may not be empty"},
        {{"add", key, "/v", "A", "/t", "REG_MULTI_SZ", "/d", "\\0a", "/f"}, "may not be empty"},
        {{"add", key, "/v", "A", "/t", "REG_MULTI_SZ", "/s", "##", "/d", "a", "/f"}, "one character"},
        {{"add", key, "/v", "A", "/t", "REG_SZ", "/s", "#", "/d", "a", "/f"}, "REG_MULTI_SZ only"},
        {{"add", key, "/v", "A", "/t", "REG_FOO", "/d", "x", "/f"}, "not supported"},
        {{"add", key, "/v", "A", "/ve", "/f"}, "Invalid syntax"},
        {{"add", key, "/v", "A", "/f", "/f"}, "Invalid syntax"},
        {{"add", key, "/v", "A", "/f", "/reg:32", "/reg:64"}, "Invalid syntax"},
        {{"add", "HKCU\\", "/v", "A", "/f"}, "below HKEY_CURRENT_USER"},
        {{"add", key, "/v"}, "needs a value"},
        {{"delete", "HKCU", "/f"}, "whole HKEY_CURRENT_USER"},
        {{"delete", key, "/v", "Missing", "/f"}, "unable to find"},
        {{"delete", key, "/v", "Path", "/va", "/f"}, "only one"},
        {{"delete", "HKCU\\Software\\Missing", "/f"}, "unable to find"},
        {{"query", "HKCU\\Software\\Missing"}, "unable to find"},
        {{"query", key, "/v", "Missing"}, "unable to find"},
        {{"export", "HKCU\\Software\\Missing", m_home.path("x.reg")}, "unable to find"},
        {{"export", key}, "Invalid syntax"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Result result = run(c.arguments);
        EXPECT_EQ(result.status, 1);
        // The case of the message is ignored, so a fragment may match at the start of a sentence
        // or within one.
        EXPECT_TRUE(result.err.contains(QLatin1String(c.message), Qt::CaseInsensitive))
            << result.err.toStdString();
        EXPECT_EQ(snapshot(), before);
    }
    // The export of a missing key must fail before it creates its target file.
    EXPECT_FALSE(QFile::exists(m_home.path("x.reg")));
}

TEST_F(RegToolTest, AddQueryDeleteWithoutForceAskFirst) {
    seed();
    const QString key = QStringLiteral("HKCU\\Software\\Quorvel\\QuorvelHub");
    // The value exists as Path and is addressed as path, so names match without regard to case and
    // the command has something to overwrite. An answer of n and the plain end of input both count
    // as no.
    EXPECT_EQ(run({"add", key, "/v", "path", "/d", "/new"}, QStringLiteral("n\n")).status, 1);
    EXPECT_EQ(run({"add", key, "/v", "path", "/d", "/new"}).status, 1);
    EXPECT_TRUE(run({"query", key, "/v", "Path"}).out.contains(QStringLiteral("/opt/hub/hub.exe")));
    EXPECT_EQ(run({"add", key, "/v", "path", "/d", "/new"}, QStringLiteral("yes\n")).status, 0);

    // The name is shown as typed, as reg.exe shows it.
    const Result shown = run({"query", key, "/v", "PATH"});
    // No /t was given, so the new value has become a REG_SZ.
    EXPECT_EQ(shown.out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelHub\n"
                                        "    PATH    REG_SZ    /new\n\n"));

    // An empty line refuses just as No does; there is no default answer of yes.
    EXPECT_EQ(run({"delete", key}, QStringLiteral("No\n")).status, 1);
    EXPECT_EQ(run({"delete", key, "/va"}, QStringLiteral("\n")).status, 1);
    EXPECT_TRUE(platform::openCurrentUserRegistry()->keyExists(u"Software\\Quorvel\\QuorvelHub"));
    // /va removes the values of this key only. The key and its subkey stay, which the next checks
    // confirm before the key itself is deleted.
    EXPECT_EQ(run({"delete", key, "/va"}, QStringLiteral("y\n")).status, 0);
    const Result emptied = run({"query", key});
    // A key without values is not named: only its subkeys are listed.
    EXPECT_EQ(emptied.out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelHub\\Sub\n"));
    EXPECT_TRUE(platform::openCurrentUserRegistry()->keyExists(u"Software\\Quorvel\\QuorvelHub\\Sub"));
    EXPECT_EQ(run({"delete", key}, QStringLiteral("y\n")).status, 0);
    EXPECT_FALSE(platform::openCurrentUserRegistry()->keyExists(u"Software\\Quorvel\\QuorvelHub"));

    // An existing export file is overwritten only when allowed.
    const QString file = writeFile(QStringLiteral("keep.reg"), "keep");
    // Refusing must leave the old bytes in place, so the target may not be truncated before the
    // answer is known. The switch that skips this question is /y, not the /f of add and delete.
    EXPECT_EQ(run({"export", "HKCU\\Software", file}, QStringLiteral("n\n")).status, 1);
    EXPECT_EQ(test::readFile(file), QByteArray("keep"));
    EXPECT_EQ(run({"export", "HKCU\\Software", file, "/y"}).status, 0);
    EXPECT_TRUE(test::readFile(file).startsWith("\xFF\xFE"));
}

TEST_F(RegToolTest, QueryListsLikeRegExe) {
    seed();
    {
        // Opened without the argument that creates, so this relies on seed having made the key.
        // The pointer to the registry is a temporary that ends with this statement, and the key
        // must stay usable after it.
        auto key = platform::openCurrentUserRegistry()->openKey(u"Software\\Quorvel\\QuorvelHub\\Sub",
                                                                RegAccess::Write);
        // Icon is written before the default value and is also listed first below: the expected
        // output follows the order of writing, not the alphabet, and gives the default value no
        // special place.
        ASSERT_TRUE(key->writeBinary(u"Icon", {0x01, 0xAB}));
        ASSERT_TRUE(key->writeString(u"", u"def"));
    }
    // The root is typed in lower case and short, but the output names it in full and in capitals.
    const Result all = run({"query", "hkcu\\Software\\Quorvel", "/s"});
    EXPECT_EQ(all.status, 0);
    // The queried key is named only when it has values; every key below it is named.
    EXPECT_EQ(all.out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelHub\n"
                                      "    Path    REG_SZ    /opt/hub/hub.exe\n"
                                      "    Count    REG_DWORD    0x3\n\n"
                                      "HKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelHub\\Sub\n"
                                      "    Icon    REG_BINARY    01AB\n"
                                      "    (Default)    REG_SZ    def\n\n"));
    const Result top = run({"query", "HKCU\\Software\\Quorvel\\QuorvelHub"});
    // Without /s the subkey is listed by name only, and its values are left out.
    EXPECT_EQ(top.out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelHub\n"
                                      "    Path    REG_SZ    /opt/hub/hub.exe\n"
                                      "    Count    REG_DWORD    0x3\n\n"
                                      "HKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelHub\\Sub\n"));
    const Result leaf = run({"query", "HKCU\\Software\\Quorvel\\QuorvelHub\\Sub"});
    EXPECT_EQ(leaf.out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelHub\\Sub\n"
                                       "    Icon    REG_BINARY    01AB\n"
                                       "    (Default)    REG_SZ    def\n\n"));
    // A search by name prints just the keys that hold the value, spells the name as typed and ends
    // with a count of the matches.
    const Result found = run({"query", "HKCU\\Software", "/v", "icon", "/s"});
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelHub\\Sub\n"
                                        "    icon    REG_BINARY    01AB\n\n"
                                        "End of search: 1 match(es) found.\n"));
    // A default value that was never set is no error: the status is 0 and a placeholder is shown.
    // A missing value asked for with /v gives status 1 instead.
    const Result unset = run({"query", "HKCU\\Software\\Quorvel", "/ve"});
    EXPECT_EQ(unset.status, 0);
    EXPECT_EQ(unset.out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\Quorvel\n"
                                        "    (Default)    REG_SZ    (value not set)\n"));
}

// Each type as reg.exe takes it on the command line and shows it again, and the bytes it stores.
TEST_F(RegToolTest, AddAndQuerySpeakEveryValueType) {
    const QString key = QStringLiteral("HKCU\\Software\\Types");
    // The rows share one value, so each add also replaces the type the row before it had stored.
    const struct {
        // The number 0123 is decimal, hence 7b, and not octal. REG_BINARY given abc has an odd
        // number of digits and gets a leading zero, 0a bc. REG_QWORD takes -1 and may lack /d,
        // which then means 0, though REG_DWORD refuses both.
        QStringList arguments;
        // What query prints after the name. A list is shown joined with \0 whatever separator was
        // given: with /s # the text a#b\0 holds two strings, a and b\0, because \0 no longer
        // separates.
        const char* shown;
        std::uint32_t type;
        // The exact stored bytes, terminators included. Lengths are given because the literals
        // contain NULs. The list a, bc takes six UTF-16 units, a, NUL, b, c, NUL, NUL, thus 12
        // bytes. One literal is split in two because a 0 right after \0 would be read as part of
        // the same octal escape.
        QByteArray bytes;
    } cases[] = {
        {{"/t", "REG_SZ", "/d", "C:\\x y"},
         "REG_SZ    C:\\x y",
         1,
         QByteArray("C\0:\0\\\0x\0 \0y\0\0\0", 14)},
        {{"/t", "REG_EXPAND_SZ", "/d", "%TMP%"},
         "REG_EXPAND_SZ    %TMP%",
         2,
         QByteArray("%\0T\0M\0P\0%\0\0\0", 12)},
        {{"/t", "REG_EXPAND_SZ"}, "REG_EXPAND_SZ    ", 2, QByteArray("\0\0", 2)},
        {{"/t", "REG_MULTI_SZ", "/d", "a\\0bc"},
         "REG_MULTI_SZ    a\\0bc",
         7,
         QByteArray("a\0\0\0b\0c\0\0\0\0\0", 12)},
        {{"/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b\\0"},
         "REG_MULTI_SZ    a\\0b\\0",
         7,
         QByteArray("a\0\0\0b\0\\\0"
                    "0\0\0\0\0\0",
                    14)},
        {{"/t", "REG_MULTI_SZ", "/d", "a\\0"}, "REG_MULTI_SZ    a", 7, QByteArray("a\0\0\0\0\0", 6)},
        {{"/t", "REG_MULTI_SZ"}, "REG_MULTI_SZ    ", 7, QByteArray("\0\0", 2)},
        {{"/t", "REG_DWORD", "/d", "0123"}, "REG_DWORD    0x7b", 4, QByteArray("\x7b\0\0\0", 4)},
        {{"/t", "REG_DWORD", "/d", "0XfF"}, "REG_DWORD    0xff", 4, QByteArray("\xff\0\0\0", 4)},
        {{"/t", "REG_QWORD", "/d", "0x123456789abcdef"},
         "REG_QWORD    0x123456789abcdef",
         11,
         QByteArray("\xef\xcd\xab\x89\x67\x45\x23\x01", 8)},
        {{"/t", "REG_QWORD", "/d", "-1"}, "REG_QWORD    0xffffffffffffffff", 11, QByteArray(8, '\xff')},
        {{"/t", "REG_QWORD"}, "REG_QWORD    0x0", 11, QByteArray(8, '\0')},
        {{"/t", "REG_BINARY", "/d", "abc"}, "REG_BINARY    0ABC", 3, QByteArray("\x0a\xbc", 2)},
        {{"/t", "REG_BINARY"}, "REG_BINARY    ", 3, QByteArray()},
        {{"/t", "REG_NONE", "/d", "ab"}, "REG_NONE    610062000000", 0, QByteArray("a\0b\0\0\0", 6)},
        {{"/t", "REG_DWORD_BIG_ENDIAN", "/d", "456"},
         "REG_DWORD_BIG_ENDIAN    0x1c8",
         5,
         QByteArray("\xc8\x01\0\0", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // /f is needed from the second row on, where the value already exists and the tool would
        // ask.
        const Result added = run(QStringList{"add", key, "/v", "V"} + c.arguments + QStringList{"/f"});
        ASSERT_EQ(added.status, 0) << added.err.toStdString();
        const Result shown = run({"query", key, "/v", "V"});
        EXPECT_EQ(shown.out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\Types\n    V    ") +
                                 QString::fromUtf8(c.shown) + QStringLiteral("\n\n"));
        auto stored = platform::openCurrentUserRegistry()->openKey(u"Software\\Types", RegAccess::Read);
        const auto value = stored->readValue(u"V");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, c.type);
        QByteArray bytes(reinterpret_cast<const char*>(value->data.data()), qsizetype(value->data.size()));
        // Strings and DWORDs come back in their own fields, so their bytes are rebuilt here to
        // compare with the table. The string helper adds the terminator that the text lacks. The
        // DWORD is copied as it lies in memory, which matches the table on a little-endian
        // machine.
        if (value->type == platform::REG_TYPE_SZ || value->type == platform::REG_TYPE_EXPAND_SZ) {
            const auto text = platform::registryStringBytes(value->text);
            bytes = QByteArray(reinterpret_cast<const char*>(text.data()), qsizetype(text.size()));
        } else if (value->type == platform::REG_TYPE_DWORD) {
            bytes = QByteArray(reinterpret_cast<const char*>(&value->dword), 4);
        }
        // Compared as hex so that a failure prints readable digits, even where the bytes are NULs.
        EXPECT_EQ(bytes.toHex(), c.bytes.toHex());
    }

    // Without /v or /ve the default value is set, as reg.exe sets it; /reg:32 and /reg:64 change nothing.
    EXPECT_EQ(run({"add", key, "/d", "dflt", "/f", "/reg:64"}).status, 0);
    // With neither a value name nor data the key still receives a default value, an empty string,
    // so it differs from a key created without values.
    EXPECT_EQ(run({"add", key + QStringLiteral("\\Bare"), "/f", "/reg:32"}).status, 0);
    auto registry = platform::openCurrentUserRegistry();
    EXPECT_TRUE(registry->openKey(u"Software\\Types", RegAccess::Read)->readValue(u"")->text == u"dflt");
    EXPECT_TRUE(registry->openKey(u"Software\\Types\\Bare", RegAccess::Read)->readValue(u"")->text == u"");
}

// Help must succeed with status 0 and go to standard output, even where the command lacks
// arguments it otherwise needs.
TEST_F(RegToolTest, EveryCommandHasItsHelp) {
    for (const char* command : {"query", "add", "delete", "export", "import"}) {
        SCOPED_TRACE(command);
        const Result help = run({command, "/?"});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("quorvel-reg ") + QLatin1String(command)))
            << help.out.toStdString();
    }
    EXPECT_TRUE(run({"add", "-h"}).out.contains(QStringLiteral("REG_MULTI_SZ")));
    EXPECT_TRUE(run({"/?"}).out.startsWith(QStringLiteral("Usage:")));
}

// Files as other editors write them: REGEDIT4 in the ANSI code page, strings with line breaks escaped, and
// sections for roots that exist only on Windows, which are left out and named.
TEST_F(RegToolTest, ImportReadsOlderFilesEscapesAndOtherRoots) {
    const QByteArray ansi = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Old]\r\n"
                            "\"S\"=\"caf\xe9 \x80\"\r\n"
                            "\"E\"=hex(2):25,54,4d,50,25,e9,00\r\n"
                            "\"M\"=hex(7):61,00,e9,00,00\r\n"
                            "\"D\"=dword:00000001\r\n";
    // The byte E9 is é and 80 is the euro sign, as in Windows-1252, so the file must not be taken
    // for UTF-8, in which these bytes would be invalid.
    Result result = run({"import", writeFile(QStringLiteral("old.reg"), ansi)});
    ASSERT_EQ(result.status, 0) << result.err.toStdString();
    // This handle stays open across the second import, which run performs through a registry of
    // its own, and is then expected to see the new key.
    auto registry = platform::openCurrentUserRegistry();
    auto old = registry->openKey(u"Software\\Old", RegAccess::Read);
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->readValue(u"S")->text == u"caf\u00e9 \u20ac");
    EXPECT_EQ(old->readValue(u"E")->type, platform::REG_TYPE_EXPAND_SZ);
    EXPECT_TRUE(old->readValue(u"E")->text == u"%TMP%\u00e9");
    // In a REGEDIT4 file the bytes of hex(7) are single-byte text. The five bytes 61,00,e9,00,00
    // widen to five UTF-16 units, so ten bytes are stored.
    EXPECT_EQ(old->readValue(u"M")->data, (std::vector<std::uint8_t>{'a', 0, 0, 0, 0xe9, 0, 0, 0, 0, 0}));
    EXPECT_EQ(old->readValue(u"D")->dword, 1u);

    // One section adds under a foreign root and one deletes there, with a section for the current
    // user in between. The import must skip the outer two, still apply the middle one and report
    // success.
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Machine]\r\n\"X\"=\"y\"\r\n\r\n"
                                        "[HKEY_CURRENT_USER\\Software\\New]\r\n"
                                        "\"Lines\"=\"a\\nb\\r\\nc\ttab\"\r\n\r\n"
                                        "[-HKEY_USERS\\.DEFAULT\\Software\\Gone]\r\n");
    QByteArray utf16("\xFF\xFE", 2);
    for (QChar c : text)
        utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    result = run({"import", writeFile(QStringLiteral("new.reg"), utf16)});
    ASSERT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Machine")))
        << result.err.toStdString();
    // The leading minus is kept in the message, so the user can tell a skipped deletion from a
    // skipped addition.
    EXPECT_TRUE(result.err.contains(QStringLiteral("-HKEY_USERS\\.DEFAULT\\Software\\Gone")))
        << result.err.toStdString();
    auto fresh = registry->openKey(u"Software\\New", RegAccess::Read);
    ASSERT_TRUE(fresh);
    // The single line feed stays single and the CR LF stays a pair; line breaks within a value are
    // not normalised.
    EXPECT_TRUE(fresh->readValue(u"Lines")->text == u"a\nb\r\nc\ttab");
    // A skipped section must not end up under the current user at the same path.
    EXPECT_FALSE(registry->keyExists(u"Software\\Machine"));

    // Exported again, line breaks are escaped and the tab stays as it is.
    const QString file = m_home.path(QStringLiteral("again.reg"));
    ASSERT_EQ(run({"export", "HKCU\\Software\\New", file}).status, 0);
    const QByteArray bytes = test::readFile(file);
    // Steps over the two bytes of the byte-order mark and counts in 16-bit units, hence the halved
    // size.
    const QString exported =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(exported.contains(QStringLiteral("\"Lines\"=\"a\\nb\\r\\nc\ttab\"\r\n")))
        << exported.toStdString();
}

// Runs the built program as a child process instead of calling runCommand. The child inherits this
// process's environment, and what it writes must be visible to the registry opened here.
class RegToolProcessTest : public RegToolTest {
protected:
    Result runExe(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(QUORVEL_REG_EXE), arguments);
        // A child that hangs fails the test after a minute instead of blocking the run.
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), consoleText(process.readAllStandardOutput()),
                consoleText(process.readAllStandardError())};
    }

    // Windows' console text ends its lines with CR LF, as reg.exe's does; the lines are what is compared.
    static QString consoleText(const QByteArray& bytes) {
        QString text = QString::fromUtf8(bytes);
#ifdef _WIN32
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
        return text;
    }
};

// A large hex value costs a few times the file in memory, not a string per byte; a file beyond the bound is
// refused unread.
TEST_F(RegToolProcessTest, ImportMemoryFollowsTheFileAndItsSizeIsBounded) {
    QByteArray text =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorvel\\Big]"
        "\r\n\"Blob\"=hex:";
    // One line is 25 times three characters, a backslash, CR LF and two spaces: 80 bytes. Nine MiB
    // hold 117964 such lines, and with the closing 5a the value has 117964 * 25 + 1 = 2949101
    // bytes, the size checked after the import.
    QByteArray line = QByteArray("5a,").repeated(25) + "\\\r\n  ";
    const int lines = (9 << 20) / int(line.size());
    text += line.repeated(lines) + "5a\r\n";
    const Result imported = runExe({"import", writeFile(QStringLiteral("big.reg"), text)});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
#ifndef _WIN32 // a child's peak memory is read through getrusage
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so this must come
    // after runExe. Linux gives ru_maxrss in KiB, hence the factor of 1024.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    // The largest of this test's processes: the import.
    const qint64 peak = qint64(usage.ru_maxrss) * 1024;
#ifndef __SANITIZE_ADDRESS__ // AddressSanitizer's own bookkeeping is no part of the import's cost
    // For this file of about 9 MiB the bound is near 93 MiB: five times the file plus 48 MiB that
    // do not depend on its size.
    EXPECT_LT(peak, 5 * text.size() + (qint64(48) << 20)) << peak << " bytes for a file of " << text.size();
#endif
    std::printf("[ measured ] import of %lld KiB: peak %lld KiB\n", qint64(text.size()) / 1024, peak / 1024);
#endif
    auto big = platform::openCurrentUserRegistry()->openKey(u"Software\\Quorvel\\Big", RegAccess::Read);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->readValue(u"Blob")->data.size(), std::size_t(lines) * 25 + 1);

    const Snapshot before = snapshot();
    const QString huge = m_home.path(QStringLiteral("huge.reg"));
    {
        // The header and section are valid and the size is one byte above the limit, so the size
        // is what the error must name. The block closes the file before the tool opens it.
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Huge]\r\n");
        ASSERT_TRUE(file.resize(regtool::kMaxRegFileSize + 1)); // sparse: nothing is really written
    }
    const Result refused = runExe({"import", huge});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.startsWith(QStringLiteral("ERROR: ")) &&
                refused.err.contains(QStringLiteral("64 MiB")))
        << refused.err.toStdString();
    EXPECT_EQ(snapshot(), before);
}

// Takes one value through its whole life with a separate process for each step, so each step can
// rely only on what the one before it stored in the hive.
TEST_F(RegToolProcessTest, AddQueryDeleteRoundTripThroughTheExecutable) {
    const QString key = QStringLiteral("HKCU\\Software\\Quorvel\\QuorvelHub");
    const Result added = runExe({"add", key, "/v", "Path", "/t", "REG_SZ", "/d", "/path/to/hub.exe", "/f"});
    EXPECT_EQ(added.status, 0) << added.err.toStdString();
    EXPECT_EQ(added.out, QStringLiteral("The operation completed successfully.\n"));

    const Result queried = runExe({"query", key, "/v", "Path"});
    EXPECT_EQ(queried.status, 0);
    EXPECT_EQ(queried.out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelHub\n"
                                          "    Path    REG_SZ    /path/to/hub.exe\n\n"));

    // The updater's own reader sees what the tool wrote.
    auto hub =
        platform::openCurrentUserRegistry()->openKey(u"Software\\Quorvel\\QuorvelHub", RegAccess::Read);
    ASSERT_TRUE(hub);
    EXPECT_TRUE(hub->readValue(u"Path")->text == u"/path/to/hub.exe");

    // With /v only the value goes; the key needs the second delete, without /v.
    EXPECT_EQ(runExe({"delete", key, "/v", "Path", "/f"}).status, 0);
    const Result gone = runExe({"query", key, "/v", "Path"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_TRUE(gone.err.contains(QStringLiteral("unable to find")));
    EXPECT_EQ(runExe({"delete", key, "/f"}).status, 0);
    EXPECT_FALSE(platform::openCurrentUserRegistry()->keyExists(u"Software\\Quorvel\\QuorvelHub"));
    EXPECT_EQ(runExe({"query", "HKLM\\Software"}).status, 1);
}

TEST_F(RegToolProcessTest, ConcurrentProcessesAllLand) {
    constexpr int kProcesses = 8;
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < kProcesses; ++i) {
        processes.push_back(std::make_unique<QProcess>());
        // start does not wait for the program, so the processes overlap. Their keys differ but
        // share a parent that does not exist yet, so they compete to create it as well as to
        // write.
        processes.back()->start(QStringLiteral(QUORVEL_REG_EXE),
                                {"add", QStringLiteral("HKCU\\Software\\Quorvel\\Module%1").arg(i), "/v",
                                 "Path", "/d", QStringLiteral("/opt/m%1").arg(i), "/f"});
    }
    // Waiting in order costs nothing, as all of them are already running. The hive is read only
    // after the last one has ended.
    for (auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    auto registry = platform::openCurrentUserRegistry();
    for (int i = 0; i < kProcesses; ++i) {
        const auto path = QStringLiteral("Software\\Quorvel\\Module%1").arg(i);
        auto key = registry->openKey(u16(path), RegAccess::Read);
        // A write lost to another process shows here as a missing key, with its number in the
        // message.
        ASSERT_TRUE(key) << i;
        EXPECT_EQ(fromU16(key->readValue(u"Path")->text), QStringLiteral("/opt/m%1").arg(i));
    }
}

// A tool waiting at its Yes/No question holds no lock: another process reads and writes meanwhile, and the
// answer given afterwards still lands.
TEST_F(RegToolProcessTest, OthersReadAndWriteWhileAPromptWaits) {
    const QString key = QStringLiteral("HKCU\\Software\\Quorvel\\QuorvelHub");
    ASSERT_EQ(runExe({"add", key, "/v", "Path", "/d", "/old", "/f"}).status, 0);
    QProcess asking;
    // Without /f and with Path already present, this command has to ask before it writes.
    asking.start(QStringLiteral(QUORVEL_REG_EXE), {"add", key, "/v", "Path", "/d", "/asked"});
    ASSERT_TRUE(asking.waitForStarted());
    // The other commands may start only once the question is on screen; sooner, they could run
    // before the tool reached it and prove nothing. Each wait is limited to 20 seconds.
    while (!asking.readAllStandardOutput().contains("(Yes/No)?"))
        ASSERT_TRUE(asking.waitForReadyRead(20000));

    const Result queried = runExe({"query", key, "/v", "Path"});
    EXPECT_EQ(queried.status, 0) << queried.err.toStdString();
    // The old text is still there, so nothing is written ahead of the answer.
    EXPECT_TRUE(queried.out.contains(QStringLiteral("REG_SZ    /old")));
    const Result added = runExe({"add", key, "/v", "Other", "/d", "x", "/f"});
    EXPECT_EQ(added.status, 0) << added.err.toStdString();
    // Shows that both commands finished while the question was still open.
    EXPECT_EQ(asking.state(), QProcess::Running);

    asking.write("y\n");
    asking.closeWriteChannel();
    ASSERT_TRUE(asking.waitForFinished(20000));
    EXPECT_EQ(asking.exitCode(), 0);
    auto hub =
        platform::openCurrentUserRegistry()->openKey(u"Software\\Quorvel\\QuorvelHub", RegAccess::Read);
    // Both values must be there: the late answer replaces Path alone and does not undo what the
    // other process added meanwhile.
    EXPECT_EQ(fromU16(hub->readValue(u"Path")->text), QStringLiteral("/asked"));
    EXPECT_EQ(fromU16(hub->readValue(u"Other")->text), QStringLiteral("x"));
}

TEST_F(RegToolProcessTest, DamagedHiveIsReportedOnceAndTheToolGoesOn) {
    QFile file(m_home.registryFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    // The QFile lives until the end of the test, so it is closed by hand to get the bytes to disk
    // before the tool starts.
    file.close();
    // The damage is reported on the error stream, yet the command does its work and returns 0.
    const Result first = runExe({"add", "HKCU\\Software\\A", "/f"});
    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(first.err.contains(QStringLiteral("damaged"))) << first.err.toStdString();
    // Finding the key without any message shows that the first run left a sound hive behind, not
    // one that has to be repaired each time.
    const Result second = runExe({"query", "HKCU\\Software\\A"});
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(second.err.isEmpty());
}

#ifndef _WIN32 // the hive is a file of the tool's own on Linux only
// Asking for help, or a command line refused as written, leaves no trace: no hive, not even its folder.
// The last row is the control: a command that does its work makes both, where this test looks.
TEST_F(RegToolProcessTest, HelpAndRefusedCommandLinesCreateNoHive) {
    const struct {
        QStringList arguments;
        int status;
        // Whether the hive file and its folder exist afterwards. The rows share one home and
        // nothing is removed between them, so the row that creates the hive has to stay last.
        bool makesHive;
    } cases[] = {
        {{"/?"}, 0, false},
        {{"--help"}, 0, false},
        {{"query", "/?"}, 0, false},
        {{"import", "-h"}, 0, false},
        {{}, 1, false},
        {{"frobnicate", "HKCU\\Software"}, 1, false},
        {{"add", "HKCU\\Software\\A", "/t"}, 1, false},
        {{"add", "HKCU\\Software\\A", "/f"}, 0, true},
    };
    const QString folder = m_home.path(QStringLiteral("config/quorvel"));
    // A changed copy of the environment is handed to the child, which is why this test starts the
    // process itself instead of using runExe.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QUORVEL_REGISTRY")); // the default place under XDG_CONFIG_HOME
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUORVEL_REG_EXE), c.arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), c.status) << process.readAllStandardError().toStdString();
        // The folder is checked apart from the file, because a tool that made the folder and then
        // stopped would pass the first check.
        EXPECT_EQ(QFileInfo::exists(folder + QStringLiteral("/registry.sqlite")), c.makesHive);
        EXPECT_EQ(QFileInfo::exists(folder), c.makesHive);
    }
}
#endif

} // namespace
