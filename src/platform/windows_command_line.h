#pragma once

#include <string>
#include <vector>

namespace quorvel::platform {

// One command-line text that CommandLineToArgvW and the C runtime split back into exactly these arguments.
std::u16string joinWindowsCommandLine(const std::vector<std::u16string>& arguments);

} // namespace quorvel::platform
