#include "ansi_code_page.h"

#include <windows.h>

#include <climits>

namespace quorvel::platform {

std::u16string decodeAnsiCodePage(std::string_view bytes) {
    // A list is far below 2 GiB (downloads are capped); anything beyond is not decoded.
    const int length = bytes.size() > std::size_t(INT_MAX) ? INT_MAX : static_cast<int>(bytes.size());
    if (length == 0)
        return {};
    const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (units <= 0)
        return {};
    std::u16string text(static_cast<std::size_t>(units), u'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(text.data()), units);
    return text;
}

} // namespace quorvel::platform
