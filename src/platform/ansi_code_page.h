#pragma once

#include <string>
#include <string_view>

namespace quorvel::platform {

// Text in the system's ANSI code page: Windows' own (CP_ACP, which may take two bytes for a character);
// Windows-1252 elsewhere, where every byte is one character and a NUL is kept.
std::u16string decodeAnsiCodePage(std::string_view bytes);

// Windows-1252 by its table, as Windows converts it: the five bytes the code page leaves undefined map to the
// C1 control of the same number.
std::u16string decodeWindows1252(std::string_view bytes);

} // namespace quorvel::platform
