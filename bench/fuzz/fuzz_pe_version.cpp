// The version resource of a Windows executable, read without the Windows API.
#include "platform/pe_version.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvel::platform::readPeVersion({data, size});
    return 0;
}
