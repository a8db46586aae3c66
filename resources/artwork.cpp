#include "resources/artwork.h"

#include <QPixmapCache>

#include <algorithm>

namespace quorvel {
namespace {

QImage loadRendered(const QString& relativePath) {
    return QImage(QStringLiteral(":/quorvel/") + relativePath);
}

// The picture at the ratio asked for: rendered at 1 and 2; any other ratio is scaled from the sharper one.
QPixmap cachedPicture(const QString& kind, int index, QSize logicalSize, qreal dpr,
                      QString (*pathOf)(int, int), bool opaqueWithKey) {
    if (dpr <= 0)
        return {};
    const QString key = QStringLiteral("quorvel/%1/%2@%3").arg(kind).arg(index).arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const int rendered = dpr <= 1.0 ? 1 : 2;
    QImage image = loadRendered(pathOf(index, rendered));
    if (image.isNull())
        return {};
    if (dpr != rendered) {
        image = image.scaled(QSize(qRound(logicalSize.width() * dpr), qRound(logicalSize.height() * dpr)),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (opaqueWithKey)
            keepKeyInMargin(image, modulePictureTransparentColour().rgb());
    }
    image.setDevicePixelRatio(dpr);
    pixmap = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QString modulePathOf(int index, int dpr) {
    return renderedModulePath(index, dpr);
}

QString statePathOf(int index, int dpr) {
    return renderedStatePath(index, dpr);
}

QString toolGlyphPathOf(int glyph, int dpr) {
    return renderedToolGlyphPath(ToolGlyph(glyph), dpr);
}

} // namespace

QPixmap modulePicture(int embeddedIcon, qreal devicePixelRatio) {
    if (embeddedIcon < 0 || embeddedIcon >= ModulePictureCount)
        return {};
    return cachedPicture(QStringLiteral("module"), embeddedIcon, QSize(ModulePictureSize, ModulePictureSize),
                         devicePixelRatio, modulePathOf, true);
}

QPixmap statePicture(int index, qreal devicePixelRatio) {
    if (index < 0 || index >= StatePictureCount)
        return {};
    return cachedPicture(QStringLiteral("state"), index, QSize(StatePictureSize, StatePictureSize),
                         devicePixelRatio, statePathOf, false);
}

QImage programIconImage(int pixelSize) {
    if (std::find(ProgramIconSizes.begin(), ProgramIconSizes.end(), pixelSize) == ProgramIconSizes.end())
        return {};
    return loadRendered(renderedProgramIconPath(pixelSize)).convertToFormat(QImage::Format_ARGB32);
}

QIcon programIcon() {
    QIcon icon;
    // Each physical size once: on a display with a pixel ratio of 2 the icon engine takes the size twice as
    // large, which the list holds up to 128 logical pixels.
    for (int size : ProgramIconSizes)
        icon.addPixmap(QPixmap::fromImage(programIconImage(size)));
    return icon;
}

QIcon toolGlyph(ToolGlyph glyph) {
    QIcon icon;
    for (int dpr : RenderedPixelRatios) {
        const QPixmap pixmap = cachedPicture(QStringLiteral("tool"), int(glyph), toolGlyphSize(glyph), dpr,
                                             toolGlyphPathOf, false);
        if (!pixmap.isNull())
            icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace quorvel
