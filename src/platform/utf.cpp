/*
 * Converts between UTF-8 and UTF-16 one code point at a time, with a decoder and an appender for
 * each encoding. The strict conversions return nothing at the first malformed sequence, while the
 * lossy ones put U+FFFD in its place and go on. Both rely on the decoders moving pos forward even
 * on failure, which is what ends their loops. The ASCII folding at the end is separate and leaves
 * other characters alone.
 */
#include "platform/utf.h"

namespace quorvel::platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Expects a valid code point and does not check it. U+20AC takes the three-byte branch and gives
// E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Nothing for a lone surrogate; a pair is taken whole.
std::optional<char32_t> decodeUtf16Scalar(std::u16string_view text, std::size_t& pos) {
    const char16_t c = text[pos++];
    if (isLowSurrogate(c))
        return std::nullopt;
    if (!isHighSurrogate(c))
        return c;
    // pos has passed only the high surrogate, so a following unit that does not match is decoded
    // on its own next time.
    if (pos >= text.size() || !isLowSurrogate(text[pos]))
        return std::nullopt;
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[pos++] - 0xDC00);
}

} // namespace

// pos must be inside the text. On failure it stays at the byte that did not fit, which then starts
// the next character: E2 82 41 becomes one U+FFFD and an "A" in the lossy conversion.
std::optional<char32_t> decodeUtf8Scalar(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80)
        return lead;
    // The second byte's range rules out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF
    // (F4); every later byte is a plain continuation byte.
    int extra = 0;
    char32_t c = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Lone continuation bytes, C0, C1 and anything from F5 up cannot start a character.
        return std::nullopt;
    }
    for (int k = 0; k < extra; ++k) {
        if (pos >= text.size())
            return std::nullopt;
        const auto next = static_cast<unsigned char>(text[pos]);
        if (next < low || next > high)
            return std::nullopt;
        // The narrowed range applies to the second byte only.
        low = 0x80;
        high = 0xBF;
        // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (next & 0x3F);
        ++pos;
    }
    return c;
}

void appendUtf16(std::u16string& out, char32_t scalar) {
    if (scalar >= 0x10000) {
        // 0x1F600 leaves 0xF600, whose upper bits give D83D and whose lower ten give DE00.
        scalar -= 0x10000;
        out += char16_t(0xD800 + (scalar >> 10));
        out += char16_t(0xDC00 + (scalar & 0x3FF));
    } else {
        out += char16_t(scalar);
    }
}

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, as no sequence yields more units than it has bytes.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto scalar = decodeUtf8Scalar(text, pos);
        if (!scalar)
            return std::nullopt;
        appendUtf16(out, *scalar);
    }
    return out;
}

std::u16string utf8ToUtf16Lossy(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        appendUtf16(out, decodeUtf8Scalar(text, pos).value_or(kReplacement));
    return out;
}

std::optional<std::string> utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // Only a starting size: one unit may need three bytes, and the string then grows.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto scalar = decodeUtf16Scalar(text, pos);
        if (!scalar)
            return std::nullopt;
        appendUtf8(out, *scalar);
    }
    return out;
}

std::string utf16ToUtf8Lossy(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        appendUtf8(out, decodeUtf16Scalar(text, pos).value_or(kReplacement));
    return out;
}

std::u16string foldAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        c = foldAscii(c);
    return out;
}

// Folds to upper case. Bytes of multi-byte characters are all 0x80 or above, so they are never
// altered.
std::string foldAscii(std::string_view utf8) {
    std::string out(utf8);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return out;
}

} // namespace quorvel::platform
