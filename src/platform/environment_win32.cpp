#include "platform/environment.h"

#include <windows.h>

namespace quorvel::platform {

std::u16string expandEnvironmentStrings(std::u16string_view text) {
    const std::wstring source(text.begin(), text.end());
    std::wstring buffer(source.size() + 1, L'\0');
    // The needed size can change between the calls when another thread sets a variable.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD needed = ExpandEnvironmentStringsW(source.c_str(), buffer.data(), DWORD(buffer.size()));
        if (needed == 0)
            return std::u16string(text);
        if (needed <= buffer.size()) {
            buffer.resize(needed - 1);
            return std::u16string(buffer.begin(), buffer.end());
        }
        buffer.assign(needed, L'\0');
    }
    return std::u16string(text);
}

} // namespace quorvel::platform
