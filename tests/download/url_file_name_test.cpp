#include "download/url_file_name.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(UrlFileName, LastSegmentWithBlanksRestored) {
    const struct {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        {u"dl/Setup%20Tool.exe", u"Setup Tool.exe"},
        {u"http://host/files/setup.exe", u"setup.exe"},
        {u"setup.exe", u"setup.exe"},
        {u"http://host/dir/", u""},
        {u"", u""},
        {u"/", u""},
        {u"a%20%20b", u"a  b"},
        {u"a%2520b", u"a%2520b"},
        {u"%41", u"%41"},
        {u"%%2020", u"% 20"},
        {u"x/%20", u" "},
        {u"dl/..\\..\\Start Menu\\Programs\\Startup\\x.exe", u"x.exe"},
        {u"dl\\setup.exe", u"setup.exe"},
        {u"C:\\Windows\\", u""},
        {u"dl/..", u""},
        {u"..\\.", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlFileName(QString::fromUtf16(c.text)), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.text).toStdString();
}

} // namespace
} // namespace quorvel
