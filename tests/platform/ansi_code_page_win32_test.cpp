#include "platform/ansi_code_page.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace quorvel::platform {
namespace {

// Windows converts with the code page the user's system runs, which need not be Windows-1252 (1251, or a
// two-byte page such as 932); the list is read the way the system's own programs read it.
TEST(AnsiCodePageOnWindows, DecodesInTheSystemCodePage) {
    const UINT codePage = GetACP();
    const std::string sample = "Caf\xE9 \x80 \x82\xA0 \xC8\xE2\xE0\xED";
    std::wstring expected(64, L'\0');
    expected.resize(std::size_t(MultiByteToWideChar(codePage, 0, sample.data(), int(sample.size()),
                                                    expected.data(), int(expected.size()))));
    const std::u16string text = decodeAnsiCodePage(sample);
    EXPECT_EQ(std::wstring(text.begin(), text.end()), expected) << "code page " << codePage;
    if (codePage == 1252) {
        EXPECT_EQ(text, u"Caf\u00e9 \u20ac \u201a\u00a0 \u00c8\u00e2\u00e0\u00ed");
    }
    EXPECT_EQ(decodeAnsiCodePage({}), u"");
}

} // namespace
} // namespace quorvel::platform
