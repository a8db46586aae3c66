// A module picture as downloaded: any bytes through the libjpeg-turbo wrapper.
#include "model/jpeg_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const quorvel::JpegDecodeResult result = quorvel::decodeJpeg(bytes);
    // Exactly one of picture and reason.
    if (result.image.isNull() == result.error.isEmpty())
        std::abort();
    if (!result.image.isNull() &&
        (result.image.width() > quorvel::MaxJpegSide || result.image.height() > quorvel::MaxJpegSide))
        std::abort();
    return 0;
}
