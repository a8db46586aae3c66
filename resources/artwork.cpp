#include "resources/artwork.h"

#include <QResource>

#include <algorithm>

namespace quorvel {
namespace {

QImage loadRendered(const QString& relativePath) {
    const QResource resource(QStringLiteral(":/quorvel/") + rawPixelsPath(relativePath));
    if (!resource.isValid())
        return {};
    if (resource.compressionAlgorithm() == QResource::NoCompression)
        return imageOverRawPixels(resource.data(), resource.size());
    // The large ones travel compressed: their pixels need memory of their own anyway.
    const QByteArray bytes = resource.uncompressedData();
    return imageOverRawPixels(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size()).copy();
}

// One picture of the program's: kind, index and pixel ratio.
struct Picture {
    enum Kind { Module, State, Tool, Icon } kind;
    int index; // the program icon's: its size in pixels
    qreal dpr;
};

QSize logicalSizeOf(const Picture& picture) {
    switch (picture.kind) {
    case Picture::Module:
        return QSize(ModulePictureSize, ModulePictureSize);
    case Picture::State:
        return QSize(StatePictureSize, StatePictureSize);
    case Picture::Tool:
        return toolGlyphSize(ToolGlyph(picture.index));
    case Picture::Icon:
        return QSize(picture.index, picture.index);
    }
    return {};
}

// Decodes the picture at the ratio asked for: rendered at 1 and 2; any other ratio is scaled from the
// sharper one.
QImage decode(const Picture& picture) {
    if (picture.kind == Picture::Icon)
        return programIconImage(picture.index);
    if (picture.dpr <= 0)
        return {};
    const int rendered = picture.dpr <= 1.0 ? 1 : 2;
    QString path;
    switch (picture.kind) {
    case Picture::Module:
        path = renderedModulePath(picture.index, rendered);
        break;
    case Picture::State:
        path = renderedStatePath(picture.index, rendered);
        break;
    default:
        path = renderedToolGlyphPath(ToolGlyph(picture.index), rendered);
        break;
    }
    QImage image = loadRendered(path);
    if (image.isNull())
        return {};
    if (picture.dpr != rendered) {
        const QSize logical = logicalSizeOf(picture);
        image =
            image.scaled(QSize(qRound(logical.width() * picture.dpr), qRound(logical.height() * picture.dpr)),
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (picture.kind == Picture::Module)
            keepKeyInMargin(image, modulePictureTransparentColour().rgb());
    }
    image.setDevicePixelRatio(picture.dpr);
    return image;
}

QPixmap pixmapOf(const Picture& picture) {
    return QPixmap::fromImage(decode(picture));
}

// Each physical size once: on a display with a pixel ratio of 2 the icon engine takes the size twice as
// large, which the list holds up to 128 logical pixels. Below that ratio nothing asks for more than 128
// pixels, and the largest size alone would cost as much to decode as all the others together.
bool iconSizeServes(int size, qreal devicePixelRatio) {
    return size <= 128 || devicePixelRatio >= 2;
}

} // namespace

QPixmap modulePicture(int embeddedIcon, qreal devicePixelRatio) {
    if (embeddedIcon < 0 || embeddedIcon >= ModulePictureCount)
        return {};
    return pixmapOf({Picture::Module, embeddedIcon, devicePixelRatio});
}

QPixmap statePicture(int index, qreal devicePixelRatio) {
    if (index < 0 || index >= StatePictureCount)
        return {};
    return pixmapOf({Picture::State, index, devicePixelRatio});
}

QImage programIconImage(int pixelSize) {
    if (std::find(ProgramIconSizes.begin(), ProgramIconSizes.end(), pixelSize) == ProgramIconSizes.end())
        return {};
    return loadRendered(renderedProgramIconPath(pixelSize)).convertToFormat(QImage::Format_ARGB32);
}

QIcon programIcon(qreal devicePixelRatio) {
    QIcon icon;
    for (int size : ProgramIconSizes) {
        if (iconSizeServes(size, devicePixelRatio))
            icon.addPixmap(pixmapOf({Picture::Icon, size, 1.0}));
    }
    return icon;
}

QIcon toolGlyph(ToolGlyph glyph) {
    QIcon icon;
    for (int dpr : RenderedPixelRatios) {
        const QPixmap pixmap = pixmapOf({Picture::Tool, int(glyph), qreal(dpr)});
        if (!pixmap.isNull())
            icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace quorvel
