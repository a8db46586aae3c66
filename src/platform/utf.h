#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 and UTF-16 for the platform layer: POSIX hands out file names and the environment as bytes, UTF-8 by
// convention, while the registry and Windows speak UTF-16. Valid UTF-8 is what Unicode calls well-formed: no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
namespace quorvel::platform {

// The scalar value encoded at text[pos], pos moved past it. Nothing for invalid input, pos then moved past
// its maximal subpart: the longest start of a well-formed sequence there, or the one byte that starts none.
// Replacing each maximal subpart by one U+FFFD is what Unicode recommends and browsers do.
std::optional<char32_t> decodeUtf8Scalar(std::string_view text, std::size_t& pos);

void appendUtf16(std::u16string& out, char32_t scalar);

// Nothing when text is not valid UTF-8.
std::optional<std::u16string> utf8ToUtf16(std::string_view text);
// Each maximal invalid subpart becomes one U+FFFD.
std::u16string utf8ToUtf16Lossy(std::string_view text);

// Nothing when text holds a lone surrogate, which UTF-8 cannot carry.
std::optional<std::string> utf16ToUtf8(std::u16string_view text);
// Each lone surrogate becomes U+FFFD.
std::string utf16ToUtf8Lossy(std::u16string_view text);

// The letters a-z as A-Z, every other character unchanged: the registry's names compare this way. Bytes from
// 0x80 up are never touched, so UTF-8 stays the same UTF-8.
constexpr char16_t foldAscii(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}
std::u16string foldAscii(std::u16string_view text);
std::string foldAscii(std::string_view utf8);

} // namespace quorvel::platform
