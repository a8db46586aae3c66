#pragma once

#include <string>
#include <string_view>

namespace quorvel::platform {

// Replaces each %NAME% by the value of the environment variable NAME, as Windows expands a REG_EXPAND_SZ;
// a reference to a variable that is not set stays as it is.
std::u16string expandEnvironmentStrings(std::u16string_view text);

} // namespace quorvel::platform
