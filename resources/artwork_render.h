#pragma once

#include "resources/artwork.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

// Renders the artwork's SVG sources. The build runs this once to make the PNGs the program carries, so the
// program itself never loads Qt SVG; the tests use it to check those PNGs against their sources.
namespace quorvel {

// One SVG of the sources' resource file at logicalSize x devicePixelRatio physical pixels, onto the given
// background (Qt::transparent for ARGB32). A null image when the file cannot be read.
QImage renderSvg(const QString& resourcePath, QSize logicalSize, qreal devicePixelRatio,
                 const QColor& background = Qt::transparent);

// The pictures exactly as the program shows them; null for an index out of range.
QImage renderModulePicture(int embeddedIcon, qreal devicePixelRatio);
QImage renderStatePicture(int index, qreal devicePixelRatio);
QImage renderToolGlyph(ToolGlyph glyph, qreal devicePixelRatio);
QImage renderProgramIcon(int pixelSize);

} // namespace quorvel
