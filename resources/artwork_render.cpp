/*
 * Draws the SVG sources into images at a chosen pixel ratio. The picture functions pick a source
 * path, a logical size and a background, and renderSvg does the drawing for them all, registering
 * the resources first. Failures come back as null images, which callers have to check for.
 */
#include "resources/artwork_render.h"

#include <QPainter>
#include <QSvgRenderer>

// Q_INIT_RESOURCE must be named outside any namespace; the sources live in a static library, so nothing
// registers them unless this runs.
static void registerArtworkSources() {
    Q_INIT_RESOURCE(artwork);
}

namespace quorvel {
namespace {

void ensureSources() {
    // The static's initialiser runs once, on the first call; the comma expression gives the void
    // call a value to store.
    static const bool registered = (registerArtworkSources(), true);
    Q_UNUSED(registered);
}

// Below this many pixels the icon's letters cannot be read, so a simpler drawing takes over.
constexpr int SmallProgramIconLimit = 24;

QString sourcePath(const char* folder, const char* name) {
    return QStringLiteral(":/quorvel/%1/%2.svg").arg(QLatin1String(folder), QLatin1String(name));
}

} // namespace

QImage renderSvg(const QString& resourcePath, QSize logicalSize, qreal devicePixelRatio,
                 const QColor& background) {
    ensureSources();
    if (devicePixelRatio <= 0 || logicalSize.isEmpty())
        return {};
    QSvgRenderer renderer(resourcePath);
    if (!renderer.isValid())
        return {};
    // A side of 20 at ratio 1.25 becomes 25 physical pixels.
    const QSize physical(qRound(logicalSize.width() * devicePixelRatio),
                         qRound(logicalSize.height() * devicePixelRatio));
    // An opaque background needs no alpha channel, so the picture can be compared with a key
    // colour pixel by pixel.
    const bool opaque = background.alpha() == 255;
    QImage image(physical, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(physical)));
    }
    // Set only after painting: with the ratio already on the image, the painter would scale the
    // physical rectangle a second time.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QImage renderModulePicture(int embeddedIcon, qreal devicePixelRatio) {
    if (embeddedIcon < 0 || embeddedIcon >= ModulePictureCount)
        return {};
    QImage image = renderSvg(sourcePath("modules", ModulePictureNames[embeddedIcon]),
                             QSize(ModulePictureSize, ModulePictureSize), devicePixelRatio,
                             modulePictureTransparentColour());
    // Must follow the rendering, since it looks at final pixels. A null image has no width and
    // passes through unchanged.
    keepKeyInMargin(image, modulePictureTransparentColour().rgb());
    return image;
}

QImage renderStatePicture(int index, qreal devicePixelRatio) {
    if (index < 0 || index >= StatePictureCount)
        return {};
    return renderSvg(sourcePath("states", StatePictureNames[index]),
                     QSize(StatePictureSize, StatePictureSize), devicePixelRatio);
}

// The glyph indexes the name table without a range check, so it must be one of the listed values.
QImage renderToolGlyph(ToolGlyph glyph, qreal devicePixelRatio) {
    return renderSvg(sourcePath("toolbar", ToolGlyphNames[int(glyph)]), toolGlyphSize(glyph),
                     devicePixelRatio);
}

QImage renderProgramIcon(int pixelSize) {
    // A size of 24 still gets the small drawing; 25 gets the full one.
    return renderSvg(
        sourcePath("icon", pixelSize <= SmallProgramIconLimit ? "quorvel-updater-small" : "quorvel-updater"),
        QSize(pixelSize, pixelSize), 1.0);
}

} // namespace quorvel
