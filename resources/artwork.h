#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <array>

// The program's pictures, kept as SVG in the resource file and rendered on demand at the device pixel ratio
// the caller asks for. Rendered pixmaps go through QPixmapCache; nothing else is kept.
namespace quorvel {

inline constexpr int ModulePictureSize = 128;
inline constexpr int ModulePictureCount = 13; // in embeddedicons order
inline constexpr int StatePictureSize = 18;
inline constexpr int StatePictureCount = 5; // question mark, check, cross, circular arrows, double check
inline constexpr int ToolGlyphSize = 18;
inline constexpr int ExitGlyphSize = 16;

// Sizes of the program icon, as rendered into the icon and installed in the hicolor theme.
inline constexpr std::array<int, 8> ProgramIconSizes{16, 22, 24, 32, 48, 64, 128, 256};

// The module pictures are opaque: they are drawn onto this colour, which is the Windows button face and
// appears only in the margin around each tile, so that a button treating the colour of the bottom-left pixel
// as transparent shows the rounded tile and nothing else.
QColor modulePictureTransparentColour();

// 128 x 128 logical pixels, opaque; a null pixmap for an index outside 0..ModulePictureCount-1.
QPixmap modulePicture(int embeddedIcon, qreal devicePixelRatio = 1.0);

// 18 x 18 logical pixels on a transparent background; null for an index outside 0..StatePictureCount-1.
QPixmap statePicture(int index, qreal devicePixelRatio = 1.0);

// The window and tray icon, holding every size of ProgramIconSizes.
QIcon programIcon();

// Glyphs of the tool-bar buttons (18 x 18) and of the exit action (16 x 16), at device pixel ratios 1 and 2.
enum class ToolGlyph { Update, Website, Cancel, Retry, Exit };
QIcon toolGlyph(ToolGlyph glyph);
QSize toolGlyphSize(ToolGlyph glyph);

// The program icon at one pixel size as an image (ARGB32, transparent), usable without a GUI application.
QImage programIconImage(int pixelSize);

// Renders one SVG of the resource file into an image of size x devicePixelRatio physical pixels, onto
// the given background (Qt::transparent for ARGB32). Gives a null image when the file cannot be read.
QImage renderSvg(const QString& resourcePath, QSize logicalSize, qreal devicePixelRatio,
                 const QColor& background = Qt::transparent);

} // namespace quorvel
