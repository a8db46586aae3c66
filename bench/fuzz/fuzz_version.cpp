// Version texts from the configuration list: any text through StrToVersion, and what it gives back written
// and read again.
#include "model/version.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const quorvel::Tversion version = quorvel::StrToVersion(text);
    for (quint16 part : {version.v1, version.v2, version.v3, version.v4}) {
        if (part > 99)
            std::abort();
    }
    if (!(quorvel::StrToVersion(quorvel::VersionToStr(version)) == version))
        std::abort();
    if (quorvel::VersionLess(version, version))
        std::abort();
    return 0;
}
