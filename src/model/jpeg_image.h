#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace quorvel {

// Larger pictures are refused before any pixel memory is taken: a module picture is a small thumbnail,
// and a forged header must not make the program allocate gigabytes.
inline constexpr int MaxJpegSide = 16384;
inline constexpr qint64 MaxJpegPixels = 100'000'000;

struct JpegDecodeResult {
    QImage image;  // Format_RGB32; null on failure
    QString error; // empty on success, else why the picture could not be used, in plain English
};

// Decodes a whole JPEG file held in memory. A cut-off or corrupt file, which libjpeg only warns about and
// pads with grey, counts as a failure, so a half-downloaded picture is never shown; warnings that lose no
// pixel (stray bytes before a marker, an unknown JFIF revision) do not.
JpegDecodeResult decodeJpeg(const QByteArray& data);

} // namespace quorvel
