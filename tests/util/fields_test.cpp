/*
 * Checks the field functions, which cut a text at a separator and count fields from 1, and the
 * text helpers for trimming and comparing. Most cases sit in tables of input and expected result,
 * and a failing row prints its input.
 */
#include "util/fields.h"
#include "util/text.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(Fields, CountFields) {
    const struct {
        // Fields are separators plus one, except that an empty text has none: "|a|b|" has three
        // separators and so four fields.
        QString text;
        int count;
    } cases[] = {{"", 0}, {"abc", 1}, {"|", 2}, {"a|", 2}, {"||", 3}, {"|a|b|", 4}};
    for (const auto& c : cases)
        EXPECT_EQ(CountFields(c.text, u'|'), c.count) << c.text.toStdString();
}

TEST(Fields, ExtractField) {
    // Numbers outside the text (0, -1, or 3 for "a|b") give the same empty result as a field that
    // is there but empty. Blanks around a field are kept.
    const struct {
        QString text;
        int n;
        QString field;
    } cases[] = {
        {"a|b|c", 2, "b"}, {"a||c", 2, ""},   {"a|b", 3, ""}, {"a|b", 0, ""},
        {"a|b", -1, ""},   {"|b", 1, ""},     {"a|", 2, ""},  {"a| b |c", 2, " b "},
        {"a|b|c", 3, "c"}, {"abc", 1, "abc"}, {"", 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractField(c.text, c.n, u'|'), c.field) << c.text.toStdString() << " #" << c.n;
}

TEST(Fields, FindFieldGivesOneBasedSpanAndZeroForEmptyFields) {
    EXPECT_EQ(FindField("ab|cde|f", 2, u'|').position, 4);
    EXPECT_EQ(FindField("ab|cde|f", 2, u'|').length, 3);
    // The empty second field would start at 4, yet 0 is reported.
    EXPECT_EQ(FindField("ab||f", 2, u'|').position, 0);
    EXPECT_EQ(FindField("ab||f", 2, u'|').length, 0);
}

TEST(Text, TrimRemovesControlCharactersButKeepsOtherBlanks) {
    // The length 9 is passed because the text ends in a zero that must count as part of it.
    EXPECT_EQ(trimControl(QString::fromUtf16(u"\t\x01 a b\r\n\0", 9)), "a b");
    // U+00A0 is above 32 and stays.
    EXPECT_EQ(trimControl(QString::fromUtf16(u"\u00a0x ")), QString::fromUtf16(u"\u00a0x"));
    EXPECT_EQ(trimControl("   "), "");
}

TEST(Text, SameTextAsciiFoldsOnlyAsciiLetters) {
    EXPECT_TRUE(sameTextAscii("Quorvel Updater", "QUORVEL updater"));
    EXPECT_FALSE(sameTextAscii(QString::fromUtf16(u"\u00e9"), QString::fromUtf16(u"\u00c9")));
    EXPECT_FALSE(sameTextAscii("ab", "abc"));
    EXPECT_FALSE(sameTextAscii("Application:", "Application"));
    EXPECT_EQ(upperAscii(QString::fromUtf16(u"404 not found \u00e9")),
              QString::fromUtf16(u"404 NOT FOUND \u00e9"));
}
