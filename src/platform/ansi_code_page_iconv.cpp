#include "ansi_code_page.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::platform {

namespace {

using ByteTable = std::array<char16_t, 256>;

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

bool littleEndianHost() {
    const std::uint16_t probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1;
}

// iconv gives the code page's mapping of all 256 bytes in one call; the text is then decoded through that
// table, many times faster than iconv on every byte. Bytes iconv leaves undefined keep Windows' mapping.
bool iconvTable(ByteTable& table, const ByteTable& windows) {
    iconv_t opened = iconv_open(littleEndianHost() ? "UTF-16LE" : "UTF-16BE", "WINDOWS-1252");
    if (opened == reinterpret_cast<iconv_t>(-1))
        return false;
    const IconvHandle cd(opened);
    for (int first = 0; first < 256;) {
        char bytes[256];
        for (int b = first; b < 256; ++b)
            bytes[b - first] = char(b);
        char* in = bytes;
        size_t inLeft = size_t(256 - first);
        char* out = reinterpret_cast<char*>(table.data() + first);
        size_t outLeft = inLeft * sizeof(char16_t);
        if (iconv(opened, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            return inLeft == 0 && outLeft == 0;
        // Each byte is one UTF-16 unit, so the counts stay in step up to the byte iconv refused.
        const int refused = 256 - int(inLeft);
        if (errno != EILSEQ || outLeft != inLeft * sizeof(char16_t) || refused < 0x80 || refused >= 0xA0)
            return false;
        table[refused] = windows[refused];
        first = refused + 1;
    }
    return true;
}

ByteTable makeTable() {
    std::string everyByte(256, '\0');
    for (int b = 0; b < 256; ++b)
        everyByte[std::size_t(b)] = char(b);
    const std::u16string windowsText = decodeWindows1252(everyByte);
    ByteTable windows;
    std::copy(windowsText.begin(), windowsText.end(), windows.begin());
    ByteTable table;
    if (!iconvTable(table, windows))
        table = windows;
    return table;
}

} // namespace

std::u16string decodeAnsiCodePage(std::string_view bytes) {
    if (bytes.empty())
        return {};
    // The code page does not change while the program runs: ask iconv once.
    static const ByteTable table = makeTable();
    std::u16string text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text[i] = table[static_cast<unsigned char>(bytes[i])];
    return text;
}

} // namespace quorvel::platform
