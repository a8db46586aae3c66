/*
 * Turns text into registry string bytes, low byte first: "A" (0x0041) becomes 41 00 00 00,
 * terminator included.
 */
#include "platform/registry.h"

namespace quorvel::platform {

std::vector<std::uint8_t> registryStringBytes(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
        bytes.push_back(std::uint8_t(c & 0xFF));
        bytes.push_back(std::uint8_t(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

} // namespace quorvel::platform
