#include "jpeg_image.h"

#include <QtGlobal>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

namespace quorvel {

namespace {

// libjpeg reports errors by calling error_exit, which must not return; ours jumps back to the frame that
// called into the library. Those frames hold no objects with destructors, so the jump skips none.
struct Decoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    int messageCode = 0;
    bool created = false;

    ~Decoder() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

Decoder* decoderOf(j_common_ptr info) {
    return static_cast<Decoder*>(info->client_data);
}

[[noreturn]] void failDecode(j_common_ptr info) {
    Decoder* decoder = decoderOf(info);
    decoder->messageCode = info->err->msg_code;
    info->err->format_message(info, decoder->message);
    std::longjmp(decoder->jump, 1);
}

// A warning mostly means libjpeg has made up data to carry on (a cut-off file padded with grey, coded data it
// had to resynchronise); for us such a picture is broken. Two warnings lose no pixel: stray bytes between
// segments, which are skipped, and a JFIF revision other than 1.x, whose header reads the same.
bool losesNoPixels(int messageCode) {
    return messageCode == JWRN_EXTRANEOUS_DATA || messageCode == JWRN_JFIF_MAJOR;
}

void onMessage(j_common_ptr info, int level) {
    if (level >= 0)
        return;
    ++info->err->num_warnings;
    if (!losesNoPixels(info->err->msg_code))
        failDecode(info);
}

constexpr J_COLOR_SPACE Rgb32Space =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;

bool isCmyk(const jpeg_decompress_struct& info) {
    return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// Returns false when libjpeg gave up.
bool readHeader(Decoder& d, const QByteArray& data) {
    if (setjmp(d.jump) != 0)
        return false;
    jpeg_create_decompress(&d.info);
    d.created = true;
    jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d.info, TRUE);
    d.info.out_color_space = isCmyk(d.info) ? JCS_CMYK : Rgb32Space;
    return true;
}

// Photoshop, and libjpeg itself when it writes an Adobe marker, store CMYK inverted (0 is full ink).
void cmykToRgb32(const JSAMPLE* in, QRgb* out, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, in += 4) {
        int c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[x] = qRgb(c * k / 255, m * k / 255, y * k / 255);
    }
}

bool readPixels(Decoder& d, uchar* bits, qsizetype bytesPerLine) {
    if (setjmp(d.jump) != 0)
        return false;
    jpeg_start_decompress(&d.info);
    const bool cmyk = d.info.out_color_space == JCS_CMYK;
    JSAMPARRAY cmykRow = nullptr;
    if (cmyk)
        cmykRow = d.info.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&d.info), JPOOL_IMAGE,
                                           d.info.output_width * 4, 1);
    while (d.info.output_scanline < d.info.output_height) {
        uchar* line = bits + static_cast<qsizetype>(d.info.output_scanline) * bytesPerLine;
        if (cmyk) {
            jpeg_read_scanlines(&d.info, cmykRow, 1);
            cmykToRgb32(cmykRow[0], reinterpret_cast<QRgb*>(line), d.info.output_width,
                        d.info.saw_Adobe_marker);
        } else {
            JSAMPROW row = line;
            jpeg_read_scanlines(&d.info, &row, 1);
        }
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

QString failure(const Decoder& d) {
    switch (d.messageCode) {
    case JERR_NO_SOI:
        return QStringLiteral("not a JPEG picture");
    case JWRN_JPEG_EOF:
        return QStringLiteral("the picture is cut off");
    default:
        return QStringLiteral("the picture is damaged (%1)").arg(QString::fromLocal8Bit(d.message));
    }
}

} // namespace

JpegDecodeResult decodeJpeg(const QByteArray& data) {
    if (data.isEmpty())
        return {{}, QStringLiteral("the picture is empty"), 0};
    if (data.size() > MaxJpegBytes)
        return {{}, QStringLiteral("the picture is too large (%1 bytes)").arg(data.size()), 0};

    auto d = std::make_unique<Decoder>();
    d->info.err = jpeg_std_error(&d->errors);
    d->errors.error_exit = failDecode;
    d->errors.emit_message = onMessage;
    d->info.client_data = d.get();

    if (!readHeader(*d, data))
        return {{}, failure(*d), 0};

    const JDIMENSION width = d->info.image_width;
    const JDIMENSION height = d->info.image_height;
    if (width > MaxJpegSide || height > MaxJpegSide)
        return {{}, QStringLiteral("the picture is too large (%1 x %2 pixels)").arg(width).arg(height), 0};

    QImage image(int(width), int(height), QImage::Format_RGB32);
    if (image.isNull())
        return {{},
                QStringLiteral("not enough memory for a picture of %1 x %2 pixels").arg(width).arg(height),
                0};
    if (!readPixels(*d, image.bits(), image.bytesPerLine()))
        return {{}, failure(*d), 0};
    // jpeg_finish_decompress has read up to the end marker and no further.
    return {image, {}, data.size() - qsizetype(d->info.src->bytes_in_buffer)};
}

} // namespace quorvel
