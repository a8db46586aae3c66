/*
 * Feeds small registry files in Wine's text format through the parser and the read-only registry
 * built on it. Text goes to parseWineRegFile, the parsed file is moved into openWineRegistry, and
 * keys and values are then read through the general registry interface. A parameterised table
 * covers single values, one odd spelling or kind of damage per row. Two further tests cover which
 * files are refused as a whole, and how keys and refused writes behave.
 */
#include "platform/wine_reg_file.h"
#include "platform/wine_registry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace quorvel::platform;

namespace {

// The start of a user hive, put before each row's body. In this and the other literals the
// compiler halves the backslashes, so four in the source are two in the file, which is how the
// format writes one.
const std::string kHead =
    "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
    "#arch=win64\n\n";

// Gives no value in three situations that a row cannot tell apart: the text is refused, the key
// does not open, or the name is not found. The parsed file is moved into the registry, which has
// to outlive the opened key; being declared first, it is destroyed last.
std::optional<RegValue> valueOf(const std::string& text, std::u16string_view key, std::u16string_view name) {
    auto file = parseWineRegFile(text);
    if (!file)
        return std::nullopt;
    auto registry = openWineRegistry(std::move(*file));
    const auto opened = registry->openKey(key, RegAccess::Read);
    return opened ? opened->readValue(name) : std::nullopt;
}

struct ValueCase {
    const char* what;
    std::string body; // after the header
    std::u16string key;
    std::u16string name;
    // The registry's own type numbers: 1 is REG_SZ, 2 REG_EXPAND_SZ, 3 REG_BINARY, 4 REG_DWORD and
    // 7 REG_MULTI_SZ. Type 0, REG_NONE, is what a value has when its name was readable but its
    // data was not. That differs from a missing value.
    std::uint32_t type; // 0xFFFFFFFF: the value must be missing
    std::u16string text;
    // Raw bytes, with strings as little-endian UTF-16 including the terminator. The text ab, NUL,
    // c is four units and a terminator, so ten bytes. Leaving this empty skips the check; it does
    // not claim that the value has no bytes.
    std::vector<std::uint8_t> data; // checked when not empty
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ValueCase. Failure messages then name the case and do not dump the bytes of the struct.
void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << c.what;
}

class WineRegValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(WineRegValue, ReadsAsWineDoes) {
    const ValueCase& c = GetParam();
    const auto value = valueOf(kHead + c.body, c.key, c.name);
    // Has to come before the ASSERT below, which would fail for a value that is rightly missing.
    if (c.type == 0xFFFFFFFFu) {
        EXPECT_FALSE(value) << c.what;
        return;
    }
    // ASSERT and not EXPECT, because the lines below dereference the value.
    ASSERT_TRUE(value) << c.what;
    EXPECT_EQ(value->type, c.type) << c.what;
    EXPECT_EQ(value->text, c.text) << c.what;
    if (!c.data.empty()) {
        EXPECT_EQ(value->data, c.data) << c.what;
    }
}

// The key as callers spell it, with single backslashes. Most rows look their value up here, also
// where the file writes the key in another case.
const std::u16string kTool = u"Software\\Quorvel\\QuorvelHub";

// In the row on escapes, \x41 stops after two digits at the next backslash and gives A, \x00e9
// takes four and gives U+00E9, octal \101 gives A again, and \x without digits leaves a plain x.
// The DWORD 0000002a is stored low byte first, as 2a 00 00 00. The str(7) row has a, NUL, b, NUL
// and one more terminator, five units or ten bytes. Tests are named by index because gtest allows
// no blanks or punctuation in their names.
INSTANTIATE_TEST_SUITE_P(
    Cases, WineRegValue,
    ::testing::Values(
        ValueCase{"plain string with doubled backslashes and a timestamp after the key",
                  "[Software\\\\Quorvel\\\\QuorvelHub] 1797402954\n#time=1dd8d27b39447c8\n"
                  "\"Path\"=\"C:\\\\Program Files\\\\Quorvel\\\\Hub.exe\"\n",
                  kTool,
                  u"Path",
                  1,
                  u"C:\\Program Files\\Quorvel\\Hub.exe",
                  {}},
        ValueCase{"key and value names compare without regard to case; blanks around '='",
                  "[software\\\\QUORVEL\\\\quorvelhub]\n  \"PATH\" = \"x\"\n",
                  kTool,
                  u"path",
                  1,
                  u"x",
                  {}},
        ValueCase{
            "str(2): is REG_EXPAND_SZ, kept unexpanded",
            "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=str(2):\"%ProgramFiles%\\\\Hub\\\\hub.exe\"\n",
            kTool,
            u"Path",
            2,
            u"%ProgramFiles%\\Hub\\hub.exe",
            {}},
        ValueCase{"escapes: quote, C letters, \\x with up to four digits, octal",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=\"a\\\"b\\tc\\x41\\x00e9z\\101\\x\"\n",
                  kTool,
                  u"Path",
                  1,
                  u"a\"b\tcA\u00e9zAx",
                  {}},
        ValueCase{"UTF-8 text; an invalid byte is dropped",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=\"C:\\\\Pr\xc3\xbc\x66\xff.exe "
                  "\xf0\x9f\x98\x80\"\n",
                  kTool,
                  u"Path",
                  1,
                  u"C:\\Pr\u00fcf.exe \U0001F600",
                  {}},
        ValueCase{"overlong forms, encoded surrogates and values past U+10FFFF are dropped; the byte after a "
                  "broken sequence is kept, a quote after one still ends the text",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=\"a\xc0\xaf"
                  "b\xed\xa0\x80"
                  "c\xf4\x90\x80\x80"
                  "d\xc3"
                  "e\xe2\x82\"\n",
                  kTool,
                  u"Path",
                  1,
                  u"abcde",
                  {}},
        ValueCase{"text ends at an embedded NUL, the bytes keep it",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=\"ab\\0c\"\n",
                  kTool,
                  u"Path",
                  1,
                  u"ab",
                  {'a', 0, 'b', 0, 0, 0, 'c', 0, 0, 0}},
        ValueCase{"dword",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Count\"=dword:0000002a\n",
                  kTool,
                  u"Count",
                  4,
                  u"",
                  {0x2a, 0, 0, 0}},
        ValueCase{"hex over continued lines",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Icon\"=hex:01,02,\\\n  03,ff\n\"After\"=\"y\"\n",
                  kTool,
                  u"Icon",
                  3,
                  u"",
                  {1, 2, 3, 0xff}},
        ValueCase{"the line after a continued hex value is read normally",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Icon\"=hex:01,02,\\\n  03,ff\n\"After\"=\"y\"\n",
                  kTool,
                  u"After",
                  1,
                  u"y",
                  {}},
        ValueCase{"hex(2) is an expandable string written as bytes",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=hex(2):43,00,3a,00\n",
                  kTool,
                  u"Path",
                  2,
                  u"C:",
                  {}},
        ValueCase{"str(7) keeps its strings in the bytes",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"List\"=str(7):\"a\\0b\\0\"\n",
                  kTool,
                  u"List",
                  7,
                  u"",
                  {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        ValueCase{"the default value",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n@=\"default\"\n",
                  kTool,
                  u"",
                  1,
                  u"default",
                  {}},
        ValueCase{"CR LF line ends",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\r\n\"Path\"=\"crlf\"\r\n",
                  kTool,
                  u"Path",
                  1,
                  u"crlf",
                  {}},
        ValueCase{"a value named twice keeps the last",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=\"old\"\n\"path\"=\"new\"\n",
                  kTool,
                  u"Path",
                  1,
                  u"new",
                  {}},
        ValueCase{"a key named twice is one key",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"A\"=\"1\"\n[Software\\\\Other]\n"
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=\"2\"\n",
                  kTool,
                  u"A",
                  1,
                  u"1",
                  {}},
        ValueCase{"an unterminated string leaves the value without data, as Wine does",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=\"C:\\\\broken\n",
                  kTool,
                  u"Path",
                  0,
                  u"",
                  {}},
        ValueCase{"an unknown type tag too",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=str(1):\"x\"\n",
                  kTool,
                  u"Path",
                  0,
                  u"",
                  {}},
        ValueCase{"a value whose name is broken is skipped",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path=\"x\n",
                  kTool,
                  u"Path",
                  0xFFFFFFFFu,
                  u"",
                  {}},
        ValueCase{"a value under a malformed key is skipped",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=\"good\"\n["
                  "\\\\Software\\\\Quorvel\\\\QuorvelHub]\n"
                  "\"Other\"=\"bad\"\n",
                  kTool,
                  u"Other",
                  0xFFFFFFFFu,
                  u"",
                  {}},
        ValueCase{
            "a value before any key is skipped", "\"Path\"=\"x\"\n", u"", u"Path", 0xFFFFFFFFu, u"", {}},
        ValueCase{"a hex value with a byte above ff is left without data",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Icon\"=hex:100\n",
                  kTool,
                  u"Icon",
                  0,
                  u"",
                  {}},
        ValueCase{"a DWORD of other than four bytes reads as missing",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Count\"=hex(4):01,02\n",
                  kTool,
                  u"Count",
                  0xFFFFFFFFu,
                  u"",
                  {}},
        ValueCase{"a file cut inside a continued hex value keeps the value without data",
                  "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Icon\"=hex:01,\\",
                  kTool,
                  u"Icon",
                  0,
                  u"",
                  {}}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return "case" + std::to_string(info.index); });

// The refused texts are an empty file, the REGEDIT4 export format, another version number, binary
// data and an architecture that is not known. The binary one passes its length of 10, since
// without it the string would end at the first NUL.
TEST(WineRegFile, RefusesWhatIsNotOne) {
    for (const std::string& text :
         {std::string(), std::string("REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n"),
          std::string("WINE REGISTRY Version 1\n"), std::string("\x89PNG\r\n\x1a\n\0\0", 10),
          std::string("WINE REGISTRY Version 2\n#arch=arm128\n[Software]\n")}) {
        EXPECT_FALSE(parseWineRegFile(text)) << text;
    }
    // The first line alone makes a valid file. It has no keys, and that must not be mistaken for a
    // refusal.
    const auto empty = parseWineRegFile("WINE REGISTRY Version 2\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->keys.empty());
    EXPECT_EQ(parseWineRegFile(kHead)->arch, "win64");
}

// The file names just the two deepest keys. Software and Software\Quorvel exist only because those
// lie beneath them, yet they must open and list their children like written keys.
TEST(WineRegistry, ImpliedParentsExistAndNothingCanBeWritten) {
    auto file = parseWineRegFile(kHead + "[Software\\\\Quorvel\\\\QuorvelHub]\n\"Path\"=\"a\"\n"
                                         "[Software\\\\Quorvel\\\\QuorvelScout]\n\"Path\"=\"b\"\n");
    ASSERT_TRUE(file);
    auto registry = openWineRegistry(std::move(*file));
    EXPECT_TRUE(registry->keyExists(u"Software"));
    // One leading and one trailing backslash are tolerated and case is ignored. Two backslashes in
    // the middle, as tried below, are not collapsed into one, so that path is not found.
    EXPECT_TRUE(registry->keyExists(u"\\software\\quorvel\\"));
    EXPECT_FALSE(registry->keyExists(u"Software\\Quorvel\\QuorvelHub\\Sub"));
    EXPECT_FALSE(registry->keyExists(u"Software\\\\Quorvel"));
    const auto quorvel = registry->openKey(u"Software\\Quorvel", RegAccess::Read);
    ASSERT_TRUE(quorvel);
    // Sub-keys are listed by their last part alone, not by full path, and in the case the file
    // uses.
    EXPECT_EQ(quorvel->subKeyNames(), (std::vector<std::u16string>{u"QuorvelHub", u"QuorvelScout"}));
    // A key that is merely implied has no values of its own.
    EXPECT_TRUE(quorvel->valueNames().empty());

    // Write access is refused when the key is opened, both for a key that exists and for a new
    // one.
    EXPECT_FALSE(registry->openKey(u"Software\\Quorvel\\QuorvelHub", RegAccess::Write));
    EXPECT_FALSE(registry->openKey(u"Software\\New", RegAccess::Write, true));
    const auto hub = registry->openKey(u"Software\\Quorvel\\QuorvelHub", RegAccess::Read);
    ASSERT_TRUE(hub);
    // A key opened for reading still offers the writing calls, and they report failure through
    // their result.
    EXPECT_FALSE(hub->writeString(u"Path", u"changed"));
    EXPECT_FALSE(hub->deleteValue(u"Path"));
    EXPECT_FALSE(registry->deleteKey(u"Software\\Quorvel"));
    // A transaction can be started, so callers get an object to work with, but its commit reports
    // failure.
    EXPECT_FALSE(registry->beginTransaction()->commit());
    // Read last, through the key opened before the attempts: after the refused write, delete and
    // key removal the value still has to be the one from the file.
    EXPECT_EQ(hub->readValue(u"Path")->text, u"a");
}

} // namespace
