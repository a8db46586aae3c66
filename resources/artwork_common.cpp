/*
 * Names the artwork files and packs their pixels into a form that needs no PNG decoder. The path
 * functions build one relative name per picture and pixel ratio, and rawPixelsPath turns such a
 * name into that of its raw twin. rawPixelsOf writes a 16-byte header followed by tightly packed
 * 32-bit rows; imageOverRawPixels checks the same layout before it wraps or copies the pixels, so
 * the two must change together. keepKeyInMargin works on a finished picture and reserves the key
 * colour for the area around the drawing.
 */
#include "resources/artwork.h"

#include <QPoint>
#include <QtEndian>

#include <cstring>

#include <vector>

namespace quorvel {
namespace {

QString rendered(const char* folder, const char* name, int devicePixelRatio) {
    return QStringLiteral("art/%1/%2%3.png")
        .arg(QLatin1String(folder), QLatin1String(name),
             devicePixelRatio == 1 ? QString() : QStringLiteral("@%1x").arg(devicePixelRatio));
}

constexpr char RawMagic[4] = {'Q', 'V', 'P', 'X'};
constexpr qsizetype RawHeaderSize = 16;
constexpr int RawMaxSide = 4096;

// Takes a plain number because the reader passes a header field that may hold anything. Each
// accepted format uses 4 bytes per pixel, on which the size arithmetic relies.
bool isRawFormat(quint32 format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

QColor modulePictureTransparentColour() {
    return QColor(0xF0, 0xF0, 0xF0);
}

QSize toolGlyphSize(ToolGlyph glyph) {
    const int side = glyph == ToolGlyph::Exit ? ExitGlyphSize : ToolGlyphSize;
    return QSize(side, side);
}

// Flood-fills from the bottom-left pixel through key-coloured neighbours, then alters the key
// pixels the fill did not reach. A picture with another colour in that corner is left as it is.
void keepKeyInMargin(QImage& image, QRgb key) {
    const int w = image.width();
    const int h = image.height();
    if (w == 0 || h == 0 || image.pixel(0, h - 1) != key)
        return;
    std::vector<char> margin(size_t(w) * h, 0);
    std::vector<QPoint> pending{QPoint(0, h - 1)};
    margin[size_t(h - 1) * w] = 1;
    while (!pending.empty()) {
        const QPoint p = pending.back();
        pending.pop_back();
        for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QPoint q = p + step;
            if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h)
                continue;
            char& seen = margin[size_t(q.y()) * w + q.x()];
            if (!seen && image.pixel(q) == key) {
                // Marked when pushed rather than when popped, so no pixel enters the stack twice.
                seen = 1;
                pending.push_back(q);
            }
        }
    }
    // One step of blue is enough to differ: F0F0F0 becomes F0F0EF, while a blue of 0 rises to 1
    // because it cannot fall.
    const QRgb nudged = qRgb(qRed(key), qGreen(key), qBlue(key) > 0 ? qBlue(key) - 1 : 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!margin[size_t(y) * w + x] && image.pixel(x, y) == key)
                image.setPixel(x, y, nudged);
}

QString renderedModulePath(int embeddedIcon, int devicePixelRatio) {
    return rendered("modules", ModulePictureNames[embeddedIcon], devicePixelRatio);
}

QString renderedStatePath(int index, int devicePixelRatio) {
    return rendered("states", StatePictureNames[index], devicePixelRatio);
}

QString renderedToolGlyphPath(ToolGlyph glyph, int devicePixelRatio) {
    return rendered("toolbar", ToolGlyphNames[int(glyph)], devicePixelRatio);
}

QString renderedProgramIconPath(int pixelSize) {
    return QStringLiteral("hicolor/%1x%1/apps/quorvel-updater.png").arg(pixelSize);
}

QString rawPixelsPath(const QString& renderedPath) {
    QString path = renderedPath;
    if (path.endsWith(QLatin1String(".png")))
        path.chop(4);
    return path + QLatin1String(".pixels");
}

QByteArray rawPixelsOf(const QImage& source) {
    const QImage image =
        isRawFormat(quint32(source.format())) ? source : source.convertToFormat(QImage::Format_ARGB32);
    // A null source is still null after conversion and ends here as an empty array.
    if (image.isNull() || image.width() > RawMaxSide || image.height() > RawMaxSide)
        return {};
    const qsizetype line = qsizetype(image.width()) * 4;
    QByteArray bytes(RawHeaderSize + line * image.height(), Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    std::memcpy(out, RawMagic, 4);
    qToLittleEndian<quint32>(quint32(image.width()), out + 4);
    qToLittleEndian<quint32>(quint32(image.height()), out + 8);
    qToLittleEndian<quint32>(quint32(image.format()), out + 12);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(out + RawHeaderSize + y * line, image.constScanLine(y), size_t(line));
    return bytes;
}

QImage imageOverRawPixels(const uchar* data, qsizetype size) {
    if (!data || size < RawHeaderSize || std::memcmp(data, RawMagic, 4) != 0)
        return {};
    const quint32 width = qFromLittleEndian<quint32>(data + 4);
    const quint32 height = qFromLittleEndian<quint32>(data + 8);
    const quint32 format = qFromLittleEndian<quint32>(data + 12);
    // The side limits come before the product, which therefore cannot overflow. A 2 x 3 picture
    // must have exactly 16 + 2 * 4 * 3 = 40 bytes.
    if (width == 0 || height == 0 || width > RawMaxSide || height > RawMaxSide || !isRawFormat(format) ||
        size != RawHeaderSize + qsizetype(width) * 4 * height)
        return {};
    const uchar* pixels = data + RawHeaderSize;
    const qsizetype line = qsizetype(width) * 4;
    // The wrapped image points into data, which must outlive it. QImage needs 32-bit rows on a
    // 4-byte boundary, so other addresses get a copy that owns its pixels.
    if (reinterpret_cast<quintptr>(pixels) % alignof(quint32) == 0)
        return QImage(pixels, int(width), int(height), line, QImage::Format(format));
    QImage copy{int(width), int(height), QImage::Format(format)};
    for (int y = 0; y < copy.height(); ++y)
        std::memcpy(copy.scanLine(y), pixels + y * line, size_t(line));
    return copy;
}

} // namespace quorvel
