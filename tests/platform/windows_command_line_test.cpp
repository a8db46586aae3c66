/*
 * Tests joinWindowsCommandLine in two ways: against exact expected lines, and by splitting its
 * output again with a small parser written here. The parser applies the C runtime's quoting rules
 * itself and needs no Windows call.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

// Splits a command line by the C runtime's rules (the part after the program name).
std::vector<std::u16string> splitWindowsCommandLine(const std::u16string& line) {
    std::vector<std::u16string> arguments;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i == line.size())
            return arguments;
        std::u16string argument;
        bool quoted = false;
        // Blanks end an argument only outside quotes. The pair "" opens and closes without adding
        // text, so it yields an empty argument and is not lost.
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                // Backslashes are special only before a quote, where each pair stands for one. An
                // odd one left over makes the quote literal; otherwise the quote opens or closes.
                // In "C:\Program Files\\" the last two become one and the quote closes.
                argument.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    argument += u'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    // Inside quotes, a doubled quote stands for one literal quote and the quoted
                    // part goes on.
                    argument += u'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, u'\\');
                if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t')))
                    argument += line[i++];
            }
        }
        arguments.push_back(argument);
    }
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::vector<std::u16string> arguments;
        std::u16string line;
    };
    // For a\\"b the two backslashes are doubled and one more escapes the quote, so five stand
    // before it.
    const Case cases[] = {
        {{}, u""},
        {{u"/minimize"}, u"/minimize"},
        {{u"a b", u""}, u"\"a b\" \"\""},
        {{u"C:\\Program Files\\"}, u"\"C:\\Program Files\\\\\""},
        {{u"say \"hi\""}, u"\"say \\\"hi\\\"\""},
        {{u"a\\\\\"b"}, u"\"a\\\\\\\\\\\"b\""},
        {{u"C:\\plain\\path"}, u"C:\\plain\\path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinWindowsCommandLine(c.arguments), c.line);
}

TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments) {
    const std::vector<std::u16string> arguments = {
        u"",          u" ",
        u"\"",        u"\\",
        u"\\\"",      u"a\\\\b",
        u"tail\\\\",  u"in \"quotes\" \\",
        u"tab\there", u"%PATH% & | <>",
    };
    EXPECT_EQ(splitWindowsCommandLine(joinWindowsCommandLine(arguments)), arguments);
}

} // namespace
} // namespace quorvel::platform
