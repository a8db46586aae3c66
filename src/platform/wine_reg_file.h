#pragma once

#include "platform/registry.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::platform {

// Wine's own bounds (its server's MAX_NAME_LEN and MAX_VALUE_LEN, in UTF-16 units): a key with a longer
// part, or a value with a longer name, is never made. Wine sets no depth; Windows nests keys at most 512
// deep, and no prefix goes deeper.
inline constexpr std::size_t kMaxWineKeyNameLength = 256;
inline constexpr std::size_t kMaxWineValueNameLength = 16383;
inline constexpr std::size_t kMaxWineKeyDepth = 512;

// One key of a Wine registry file, with the values the file gives it.
struct WineRegKey {
    std::u16string path; // below the file's root, parts separated by '\\'; empty for the root itself
    std::vector<std::pair<std::u16string, RegValue>> values; // name ("" for the default value), value
};

// The text files in which Wine keeps a prefix's registry (user.reg, system.reg). Keys appear in file order; a
// key the file names twice is one key, and a value named twice keeps its last content, as when Wine loads the
// file.
struct WineRegFile {
    std::vector<WineRegKey> keys;
    std::string arch; // "win32", "win64", or empty when the file does not say
};

// Reads the file as Wine does: the first line must be "WINE REGISTRY Version 2" (else nothing); lines Wine
// would reject (a malformed key or value, a value before any key, a key or value name beyond the bounds
// above, a key deeper than they allow) are skipped and the rest is read. Time and memory grow linearly with
// the text. Strings
// come as UTF-8 with Wine's escapes (\\, \", \n and the other C letters, \x + up to four hex digits, octal
// \0..\777). Text values (REG_SZ, REG_EXPAND_SZ) get their text up to the first NUL; every value keeps its
// bytes in data.
std::optional<WineRegFile> parseWineRegFile(std::string_view text);

} // namespace quorvel::platform
