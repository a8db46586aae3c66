// The platform layer's UTF-8 and UTF-16 conversions: file names, the environment and registry names reach
// them from outside. The bytes are read as UTF-8 and, two at a time, as UTF-16.
#include "platform/utf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quorvel::platform;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkUtf8(std::string_view bytes) {
    // Each step takes one scalar value or one maximal invalid subpart, which is never a whole sequence.
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t before = pos;
        const auto scalar = decodeUtf8Scalar(bytes, pos);
        check(pos > before && pos - before <= (scalar ? 4u : 3u) && pos <= bytes.size());
        if (scalar)
            check(*scalar <= 0x10FFFF && (*scalar < 0xD800 || *scalar > 0xDFFF));
    }

    const std::u16string lossy = utf8ToUtf16Lossy(bytes);
    check(lossy.size() <= bytes.size());
    // Whatever came in, what comes out is valid UTF-16: it encodes strictly and decodes back to itself.
    const auto encoded = utf16ToUtf8(lossy);
    check(encoded.has_value());
    check(utf8ToUtf16(*encoded) == lossy);

    // Valid input is taken as it is and written back byte for byte.
    if (const auto strict = utf8ToUtf16(bytes)) {
        check(*strict == lossy);
        check(*encoded == bytes);
    }

    const std::string folded = foldAscii(bytes);
    check(folded.size() == bytes.size());
    check(utf8ToUtf16Lossy(folded) == foldAscii(lossy));
}

void checkUtf16(std::u16string_view text) {
    const std::string lossy = utf16ToUtf8Lossy(text);
    check(utf8ToUtf16(lossy).has_value());
    if (const auto strict = utf16ToUtf8(text)) {
        check(*strict == lossy);
        check(utf8ToUtf16(*strict) == text);
    } else {
        // Refused only for a lone surrogate, which the lossy form replaced.
        check(utf8ToUtf16(lossy) != text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
    checkUtf16(units);
    return 0;
}
