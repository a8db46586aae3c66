/*
 * Pins down the conversions between UTF-8 and UTF-16 and the ASCII case fold with tables of edge
 * cases. Each conversion has a strict form, which returns no value for malformed input, and a
 * lossy form, which puts U+FFFD in place of the malformed parts. The tables run both forms on the
 * same input: the lossy result must match the row, and the strict one must equal it or be absent.
 * Comparisons go through hex(), so a failure shows code units and not unprintable text.
 */
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvel::platform {
namespace {

using namespace std::string_view_literals;

// Readable in a failure message: every byte as two hex digits.
std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up is negative and would index before the array.
        // As unsigned, 0xC3 gives digits[12] and digits[3], printed as "C3 ".
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

// Splits each unit into high and low byte and prints them through the overload above, with a bar
// after the unit: 0xD83D becomes "D8 3D | ".
std::string hex(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text)
        out += hex(std::string{char(c >> 8), char(c & 0xFF)}) + "| ";
    return out;
}

// The replacement character. A row lists it once for each malformed piece, so the number of pieces
// is tested as well as their place.
constexpr char16_t R = 0xFFFD;

struct DecodeCase {
    const char* what;
    // Built from sv literals, which carry their length, so a NUL inside the bytes does not end the
    // input.
    std::string_view bytes;
    std::u16string lossy; // equal to the strict result where the bytes are valid
    bool valid;
};

// Some literals are split in two because a hex escape takes in every hex digit that follows:
// "\xC3" directly followed by A would be read as one escape, \xC3A. In the last row F1 80 80, E1
// 80 and C2 are three cut-off sequences and give one replacement each, while the stray 80 and 80
// BF give one per byte.
const DecodeCase kDecodeCases[] = {
    // Valid, at the edges of each length.
    {"empty", ""sv, u"", true},
    {"ASCII with NUL and DEL", "a\0~\x7F"sv, {u'a', 0, u'~', 0x7F}, true},
    {"two bytes, lowest", "\xC2\x80"sv, {0x80}, true},
    {"two bytes, highest", "\xDF\xBF"sv, {0x7FF}, true},
    {"two bytes between ASCII", "Caf\xC3\xA9!"sv, u"Caf\u00e9!", true},
    {"three bytes, lowest", "\xE0\xA0\x80"sv, {0x800}, true},
    {"three bytes, just below the surrogates", "\xED\x9F\xBF"sv, {0xD7FF}, true},
    {"three bytes, just above the surrogates", "\xEE\x80\x80"sv, {0xE000}, true},
    {"three bytes, U+FFFD itself", "\xEF\xBF\xBD"sv, {0xFFFD}, true},
    {"three bytes, highest", "\xEF\xBF\xBF"sv, {0xFFFF}, true},
    {"four bytes, lowest", "\xF0\x90\x80\x80"sv, {0xD800, 0xDC00}, true},
    {"four bytes, an emoji", "\xF0\x9F\x98\x80"sv, {0xD83D, 0xDE00}, true},
    {"four bytes, U+10FFFF", "\xF4\x8F\xBF\xBF"sv, {0xDBFF, 0xDFFF}, true},

    // A lead byte whose continuation is missing: the byte after it is kept.
    {"lead then ASCII",
     "\xC3"
     "A"sv,
     {R, u'A'},
     false},
    {"three-byte lead then ASCII",
     "\xE2\x82"
     "A"sv,
     {R, u'A'},
     false},
    {"two-byte lead then another lead", "\xC3\xC3\xA9"sv, {R, 0xE9}, false},

    // Cut off at the end: one replacement for what was there.
    {"truncated two bytes", "\xC3"sv, {R}, false},
    {"truncated three bytes", "x\xE2\x82"sv, {u'x', R}, false},
    {"truncated four bytes", "\xF0\x9F\x98"sv, {R}, false},
    {"truncated four bytes before a whole one", "\xF0\x9F\x98\xF0\x9F\x98\x80"sv, {R, 0xD83D, 0xDE00}, false},

    // Continuation bytes without a lead, and bytes that lead nothing.
    {"lone continuation bytes", "\x80\xBF"sv, {R, R}, false},
    {"bytes that never occur", "\xF5\xFE\xFF"sv, {R, R, R}, false},

    // Overlong forms: each byte on its own.
    {"overlong NUL", "\xC0\x80"sv, {R, R}, false},
    {"overlong two bytes, highest", "\xC1\xBF"sv, {R, R}, false},
    {"overlong slash in three bytes", "\xE0\x80\xAF"sv, {R, R, R}, false},
    {"overlong three bytes, highest", "\xE0\x9F\xBF"sv, {R, R, R}, false},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF"sv, {R, R, R, R}, false},

    // Surrogates are not characters: neither alone nor as a pair written as two sequences (CESU-8).
    {"high surrogate", "\xED\xA0\x80"sv, {R, R, R}, false},
    {"low surrogate", "\xED\xBF\xBF"sv, {R, R, R}, false},
    {"surrogate pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80"sv, {R, R, R, R, R, R}, false},

    // Past U+10FFFF.
    {"U+110000", "\xF4\x90\x80\x80"sv, {R, R, R, R}, false},
    {"lead for five bytes", "\xF8\x88\x80\x80\x80"sv, {R, R, R, R, R}, false},

    // Unicode's own example of maximal subparts (chapter 3, U+FFFD substitution).
    {"Unicode's example",
     "a\xF1\x80\x80\xE1\x80\xC2"
     "b\x80"
     "c\x80\xBF"
     "d"sv,
     {u'a', R, R, R, u'b', R, u'c', R, R, u'd'},
     false},
};

TEST(Utf8ToUtf16, ValidTextDecodesAndInvalidIsRefusedOrReplacedBySubpart) {
    for (const auto& c : kDecodeCases) {
        SCOPED_TRACE(std::string(c.what) + ": " + hex(c.bytes));
        EXPECT_EQ(hex(utf8ToUtf16Lossy(c.bytes)), hex(c.lossy));
        const auto strict = utf8ToUtf16(c.bytes);
        EXPECT_EQ(strict.has_value(), c.valid);
        // Dereferenced only when present. For a valid row the strict and lossy results must be
        // identical.
        if (strict) {
            EXPECT_EQ(hex(*strict), hex(c.lossy));
        }
    }
}

// The position is both input and output: it starts at 0 and must end just past the bytes consumed.
// F0 9F 98 is a good beginning cut short, so all three go. In E0 80 AF only the lead goes, because
// E0 must be followed by A0 to BF. ED likewise stops before A0, which would begin a surrogate, and
// F4 before 90, which would pass U+10FFFF.
TEST(Utf8ToUtf16, ScalarDecoderStopsAfterTheMaximalSubpart) {
    const struct {
        std::string_view bytes;
        std::size_t end;
    } cases[] = {
        {"\xC3"
         "A"sv,
         1},
        {"\xE2\x82"
         "A"sv,
         2},
        {"\xF0\x9F\x98\x80"sv, 4},
        {"\xF0\x9F\x98"sv, 3},
        {"\xE0\x80\xAF"sv, 1},
        {"\xED\xA0\x80"sv, 1},
        {"\xF4\x90\x80\x80"sv, 1},
        {"\xF4\x8F\x41"sv, 2},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        decodeUtf8Scalar(c.bytes, pos);
        EXPECT_EQ(pos, c.end) << hex(c.bytes);
    }
}

// A high surrogate joins only with a low one directly after it. In D800 D800 DC00 the first unit
// is replaced by EF BF BD, and the second pairs with DC00 to give U+10000, F0 90 80 80.
TEST(Utf16ToUtf8, PairsJoinAndLoneSurrogatesAreRefusedOrReplaced) {
    const struct {
        const char* what;
        std::u16string text;
        std::string_view lossy;
        bool valid;
    } cases[] = {
        {"empty", u"", ""sv, true},
        {"ASCII with NUL", {u'a', 0, 0x7F}, "a\0\x7F"sv, true},
        {"two bytes, edges", {0x80, 0x7FF}, "\xC2\x80\xDF\xBF"sv, true},
        {"three bytes, edges",
         {0x800, 0xD7FF, 0xE000, 0xFFFF},
         "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"sv,
         true},
        {"pairs, edges", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv, true},
        {"high surrogate at the end", {u'a', 0xD800}, "a\xEF\xBF\xBD"sv, false},
        {"high surrogate before a letter",
         {0xDBFF, u'b'},
         "\xEF\xBF\xBD"
         "b"sv,
         false},
        {"low surrogate alone", {0xDC00}, "\xEF\xBF\xBD"sv, false},
        {"pair in the wrong order", {0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"sv, false},
        {"two highs, then a low", {0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"sv, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + hex(c.text));
        EXPECT_EQ(hex(utf16ToUtf8Lossy(c.text)), hex(c.lossy));
        const auto strict = utf16ToUtf8(c.text);
        EXPECT_EQ(strict.has_value(), c.valid);
        if (strict) {
            EXPECT_EQ(hex(*strict), hex(c.lossy));
            // Valid text must survive the way back unchanged. The fallback turns a refusal into an
            // ordinary mismatch, since no row holds that text.
            EXPECT_EQ(hex(utf8ToUtf16(*strict).value_or(u"<refused>")), hex(c.text));
        }
    }
}

TEST(FoldAscii, OnlyTheLettersAToZChange) {
    EXPECT_EQ(foldAscii(u"az AZ @[`{ 09 \u00e4\u00c4 \u0131 \u017f"),
              u"AZ AZ @[`{ 09 \u00e4\u00c4 \u0131 \u017f");
    // UTF-8 bytes from 0x80 up stay as they are: the fold of valid UTF-8 is valid UTF-8 of the same letters.
    EXPECT_EQ(foldAscii("quorvel \xC3\xA4\xE1\xBA\x9E"sv), "QUORVEL \xC3\xA4\xE1\xBA\x9E");
    // The overload for a single code unit follows the same rule as those for whole strings.
    EXPECT_EQ(foldAscii(u'q'), u'Q');
    EXPECT_EQ(foldAscii(u'\u00e4'), u'\u00e4');
}

} // namespace
} // namespace quorvel::platform
