#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace quorvel {

// Larger pictures are refused from their header, before any pixel memory is taken: the family's pictures
// are 128 x 128, and this leaves room for eight times that on dense screens (4 MiB decoded), while a server
// cannot make a thumbnail cost hundreds of MiB.
inline constexpr int MaxJpegSide = 1024;
// A family picture is 10-40 KB; a larger file is refused unread, whether it is fetched or saved.
inline constexpr qsizetype MaxJpegBytes = qsizetype(1) << 20;

struct JpegDecodeResult {
    QImage image;       // Format_RGB32; null on failure
    QString error;      // empty on success, else why the picture could not be used, in plain English
    qsizetype size = 0; // the bytes of the picture itself, up to its end marker; what follows is not its own
};

// Decodes a whole JPEG file held in memory. A cut-off or corrupt file, which libjpeg only warns about and
// pads with grey, counts as a failure, so a half-downloaded picture is never shown; warnings that lose no
// pixel (stray bytes before a marker, an unknown JFIF revision) do not.
JpegDecodeResult decodeJpeg(const QByteArray& data);

} // namespace quorvel
