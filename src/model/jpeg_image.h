#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace quorvel {

// Larger pictures are refused from their header, before any pixel memory is taken: the family's pictures
// are 128 x 128, and this leaves room for eight times that on dense screens (4 MiB decoded), while a server
// cannot make a thumbnail cost hundreds of MiB.
inline constexpr int MaxJpegSide = 1024;

struct JpegDecodeResult {
    QImage image;  // Format_RGB32; null on failure
    QString error; // empty on success, else why the picture could not be used, in plain English
};

// Decodes a whole JPEG file held in memory. Anything libjpeg only warns about (a cut-off or corrupt file,
// which it would pad with grey) counts as a failure, so a half-downloaded picture is never shown.
JpegDecodeResult decodeJpeg(const QByteArray& data);

} // namespace quorvel
