#include "platform/environment.h"
#include "platform/utf.h"

#include <cstdlib>

namespace quorvel::platform {

std::u16string expandEnvironmentStrings(std::u16string_view text) {
    std::u16string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto open = text.find(u'%', pos);
        const auto close = open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
        if (close == std::u16string_view::npos) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, open - pos);
        const auto name = text.substr(open + 1, close - open - 1);
        // A name with a lone surrogate has no UTF-8 form, so no variable has it.
        const auto utf8Name = name.empty() ? std::nullopt : utf16ToUtf8(name);
        const char* value = utf8Name ? std::getenv(utf8Name->c_str()) : nullptr;
        if (value) {
            out += utf8ToUtf16Lossy(value);
            pos = close + 1;
        } else {
            // The closing sign may open the next reference.
            out += text.substr(open, close - open);
            pos = close;
        }
    }
    return out;
}

} // namespace quorvel::platform
