// The version note of an ELF executable.
#include "platform/elf_version.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvel::platform::readElfVersion({data, size});
    return 0;
}
