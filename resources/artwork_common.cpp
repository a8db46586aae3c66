#include "resources/artwork.h"

#include <QPoint>

#include <vector>

namespace quorvel {
namespace {

QString rendered(const char* folder, const char* name, int devicePixelRatio) {
    return QStringLiteral("art/%1/%2%3.png")
        .arg(QLatin1String(folder), QLatin1String(name),
             devicePixelRatio == 1 ? QString() : QStringLiteral("@%1x").arg(devicePixelRatio));
}

} // namespace

QColor modulePictureTransparentColour() {
    return QColor(0xF0, 0xF0, 0xF0);
}

QSize toolGlyphSize(ToolGlyph glyph) {
    const int side = glyph == ToolGlyph::Exit ? ExitGlyphSize : ToolGlyphSize;
    return QSize(side, side);
}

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
                seen = 1;
                pending.push_back(q);
            }
        }
    }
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

} // namespace quorvel
