/*
 * Checks two steps towards the name a download is saved under: UrlFileName cuts the last segment
 * out of an address or path, and SaveDialogName turns a name into one fit to suggest.
 */
#include "download/url_file_name.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(UrlFileName, LastSegmentWithBlanksRestored) {
    // %20 is decoded but %41 is not, in one pass whose result is not read again: in %%2020 the
    // middle %20 becomes a blank, which leaves "% 20". Slash and backslash both separate, and a
    // last segment of one or two dots gives an empty name.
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

// What the save dialog suggests: nothing that one Return would put somewhere the user did not mean.
TEST(SaveDialogName, HiddenAndDriveRelativeNamesAreMadeSafe) {
    // Leading dots go, a colon becomes an underscore, and a name with nothing left becomes
    // "download".
    const struct {
        const char16_t* name;
        const char16_t* expected;
    } cases[] = {
        {u"hub_setup.exe", u"hub_setup.exe"},
        {u"Hub Setup 2.exe", u"Hub Setup 2.exe"},
        {u"setup.v2.exe", u"setup.v2.exe"},
        {u".xsessionrc", u"xsessionrc"},
        {u"..bashrc", u"bashrc"},
        {u"C:x.exe", u"C_x.exe"},
        {u"x.exe:stream", u"x.exe_stream"},
        {u"", u"download"},
        {u"...", u"download"},
        {u". ", u"download"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaveDialogName(QString::fromUtf16(c.name)), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.name).toStdString();
}

} // namespace
} // namespace quorvel
