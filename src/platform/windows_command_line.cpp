#include "windows_command_line.h"

#include <cstddef>

namespace quorvel::platform {

namespace {

void appendQuoted(std::u16string& line, const std::u16string& argument) {
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
        line += argument;
        return;
    }
    // Backslashes are literal except before a quote, where each one must be doubled; the same holds for the
    // run of them before the closing quote.
    line += u'"';
    std::size_t backslashes = 0;
    for (const char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            line.append(2 * backslashes + 1, u'\\');
        } else {
            line.append(backslashes, u'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, u'\\');
    line += u'"';
}

} // namespace

std::u16string joinWindowsCommandLine(const std::vector<std::u16string>& arguments) {
    std::u16string line;
    for (const auto& argument : arguments) {
        if (!line.empty())
            line += u' ';
        appendQuoted(line, argument);
    }
    return line;
}

} // namespace quorvel::platform
