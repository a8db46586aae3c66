#include "resources/artwork.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <vector>

// Q_INIT_RESOURCE must be named outside any namespace; the resources live in a static library, so nothing
// registers them unless this runs.
static void registerArtworkResources() {
    Q_INIT_RESOURCE(artwork);
}

namespace quorvel {
namespace {

void ensureResources() {
    static const bool registered = (registerArtworkResources(), true);
    Q_UNUSED(registered);
}

constexpr std::array<const char*, ModulePictureCount> ModuleFiles{
    "forge",   "slab", "scribe",     "scout",       "easel",      "glance", "keepsake",
    "updater", "hub",  "iconwright", "glyphwright", "pictomorph", "none",
};

constexpr std::array<const char*, StatePictureCount> StateFiles{
    "question", "check", "cross", "outofdate", "doublecheck",
};

// Below this many pixels the icon's letters cannot be read, so a simpler drawing takes over.
constexpr int SmallProgramIconLimit = 24;

QString modulePath(int index) {
    return QStringLiteral(":/quorvel/modules/%1.svg").arg(QLatin1String(ModuleFiles[index]));
}

QString statePath(int index) {
    return QStringLiteral(":/quorvel/states/%1.svg").arg(QLatin1String(StateFiles[index]));
}

QString toolGlyphPath(ToolGlyph glyph) {
    switch (glyph) {
    case ToolGlyph::Update:
        return QStringLiteral(":/quorvel/toolbar/update.svg");
    case ToolGlyph::Website:
        return QStringLiteral(":/quorvel/toolbar/website.svg");
    case ToolGlyph::Cancel:
        return QStringLiteral(":/quorvel/toolbar/cancel.svg");
    case ToolGlyph::Retry:
        return QStringLiteral(":/quorvel/toolbar/retry.svg");
    case ToolGlyph::Exit:
        return QStringLiteral(":/quorvel/toolbar/exit.svg");
    }
    return {};
}

// Anti-aliasing and gradients can land on the key colour by chance inside the tile, where the button would
// punch a hole. Every key-coloured pixel that the margin does not reach is nudged off the key by one step.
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

QPixmap cachedPixmap(const QString& kind, const QString& path, QSize size, qreal dpr,
                     const QColor& background) {
    const QString key = QStringLiteral("quorvel/%1/%2@%3").arg(kind, path).arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    QImage image = renderSvg(path, size, dpr, background);
    if (image.isNull())
        return {};
    if (background.alpha() == 255)
        keepKeyInMargin(image, background.rgb());
    pixmap = QPixmap::fromImage(image);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace

QColor modulePictureTransparentColour() {
    return QColor(0xF0, 0xF0, 0xF0);
}

QImage renderSvg(const QString& resourcePath, QSize logicalSize, qreal devicePixelRatio,
                 const QColor& background) {
    ensureResources();
    if (devicePixelRatio <= 0 || logicalSize.isEmpty())
        return {};
    QSvgRenderer renderer(resourcePath);
    if (!renderer.isValid())
        return {};
    const QSize physical(qRound(logicalSize.width() * devicePixelRatio),
                         qRound(logicalSize.height() * devicePixelRatio));
    const bool opaque = background.alpha() == 255;
    QImage image(physical, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(physical)));
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QPixmap modulePicture(int embeddedIcon, qreal devicePixelRatio) {
    if (embeddedIcon < 0 || embeddedIcon >= ModulePictureCount)
        return {};
    return cachedPixmap(QStringLiteral("module"), modulePath(embeddedIcon),
                        QSize(ModulePictureSize, ModulePictureSize), devicePixelRatio,
                        modulePictureTransparentColour());
}

QPixmap statePicture(int index, qreal devicePixelRatio) {
    if (index < 0 || index >= StatePictureCount)
        return {};
    return cachedPixmap(QStringLiteral("state"), statePath(index), QSize(StatePictureSize, StatePictureSize),
                        devicePixelRatio, Qt::transparent);
}

QImage programIconImage(int pixelSize) {
    const QString path = pixelSize <= SmallProgramIconLimit
                             ? QStringLiteral(":/quorvel/icon/quorvel-updater-small.svg")
                             : QStringLiteral(":/quorvel/icon/quorvel-updater.svg");
    return renderSvg(path, QSize(pixelSize, pixelSize), 1.0);
}

QIcon programIcon() {
    QIcon icon;
    // Each physical size once: on a display with a pixel ratio of 2 the icon engine takes the size twice as
    // large, which the list holds up to 128 logical pixels.
    for (int size : ProgramIconSizes)
        icon.addPixmap(QPixmap::fromImage(programIconImage(size)));
    return icon;
}

QSize toolGlyphSize(ToolGlyph glyph) {
    const int side = glyph == ToolGlyph::Exit ? ExitGlyphSize : ToolGlyphSize;
    return QSize(side, side);
}

QIcon toolGlyph(ToolGlyph glyph) {
    QIcon icon;
    for (qreal dpr : {1.0, 2.0}) {
        const QPixmap pixmap = cachedPixmap(QStringLiteral("tool"), toolGlyphPath(glyph),
                                            toolGlyphSize(glyph), dpr, Qt::transparent);
        if (!pixmap.isNull())
            icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace quorvel
