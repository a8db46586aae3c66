// Prints the four-part file version our reader finds in an executable, for the package check.
#include "platform/file_version.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const auto v = quorvel::platform::readFileVersion(argv[1]);
    std::printf("%u.%u.%u.%u\n", unsigned(v.v1), unsigned(v.v2), unsigned(v.v3), unsigned(v.v4));
    return 0;
}
