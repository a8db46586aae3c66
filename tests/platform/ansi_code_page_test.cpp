/*
 * Checks the decoding of ANSI bytes to UTF-16, first against chosen Windows-1252 characters and
 * then, outside Windows, by comparing the general decoder with the Windows-1252 one.
 */
#include "platform/ansi_code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::platform {
namespace {

TEST(AnsiCodePage, Windows1252Table) {
    // Bytes below 0x80 and from 0xA0 up keep their number. Between them 0x80 becomes U+20AC, while
    // undefined bytes such as 0x81 pass through as the control character of the same number.
    const struct {
        unsigned char byte;
        char16_t character;
    } cases[] = {
        {0x00, u'\0'},  {0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
        {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D}, {0x9F, 0x0178},
        {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}, {0x92, 0x2019}, {0x96, 0x2013},
    };
    for (const auto& c : cases) {
        // Built with an explicit length, so that the zero byte is decoded too.
        const std::u16string text = decodeWindows1252(std::string(1, char(c.byte)));
        ASSERT_EQ(text.size(), 1u);
        EXPECT_EQ(text[0], c.character) << int(c.byte);
    }
    EXPECT_EQ(decodeWindows1252({}), u"");
}

#ifndef _WIN32
// Without a system code page of its own, the list's ANSI text is read as Windows-1252, byte for byte.
TEST(AnsiCodePage, ElsewhereItIsWindows1252) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    EXPECT_EQ(decodeAnsiCodePage(everyByte), decodeWindows1252(everyByte));
    EXPECT_EQ(decodeAnsiCodePage("Caf\xE9 \x80 5"), u"Caf\u00e9 \u20ac 5");
    EXPECT_EQ(decodeAnsiCodePage({}), u"");
}
#endif

} // namespace
} // namespace quorvel::platform
