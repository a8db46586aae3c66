#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRgb>
#include <QSize>
#include <QString>

#include <array>

// The program's pictures. Their sources are SVG; the build renders them to PNG at device pixel ratios 1 and 2
// and puts them into the resource file as raw pixels, so showing a picture decodes nothing: one carried
// uncompressed is used where it lies in the program's read-only data. The callers keep what they show (Qt's
// pixmap cache, which the program empties whenever it goes idle, would not keep it anyway).
namespace quorvel {

inline constexpr int ModulePictureSize = 128;
inline constexpr int ModulePictureCount = 13; // in embeddedicons order
inline constexpr int StatePictureSize = 18;
inline constexpr int StatePictureCount = 5; // question mark, check, cross, circular arrows, double check
inline constexpr int ToolGlyphSize = 18;
inline constexpr int ExitGlyphSize = 16;

// Sizes of the program icon, as rendered into the icon and installed in the hicolor theme.
inline constexpr std::array<int, 8> ProgramIconSizes{16, 22, 24, 32, 48, 64, 128, 256};
// The device pixel ratios the pictures are rendered at; others are scaled from the nearest.
inline constexpr std::array<int, 2> RenderedPixelRatios{1, 2};

inline constexpr std::array<const char*, ModulePictureCount> ModulePictureNames{
    "forge",   "slab", "scribe",     "scout",       "easel",      "glance", "keepsake",
    "updater", "hub",  "iconwright", "glyphwright", "pictomorph", "none",
};
inline constexpr std::array<const char*, StatePictureCount> StatePictureNames{
    "question", "check", "cross", "outofdate", "doublecheck",
};

// Glyphs of the tool-bar buttons (18 x 18) and of the exit action (16 x 16), at device pixel ratios 1 and 2.
enum class ToolGlyph { Update, Website, Cancel, Retry, Exit };
inline constexpr std::array<const char*, 5> ToolGlyphNames{"update", "website", "cancel", "retry", "exit"};
QSize toolGlyphSize(ToolGlyph glyph);

// The module pictures are opaque: they are drawn onto this colour, which is the Windows button face and
// appears only in the margin around each tile, so that a button treating the colour of the bottom-left pixel
// as transparent shows the rounded tile and nothing else.
QColor modulePictureTransparentColour();
// Anti-aliasing, gradients and scaling can land on the key colour by chance inside the tile, where the button
// would punch a hole: every key-coloured pixel that the margin does not reach is nudged off the key.
void keepKeyInMargin(QImage& image, QRgb key);

// 128 x 128 logical pixels, opaque; a null pixmap for an index outside 0..ModulePictureCount-1.
QPixmap modulePicture(int embeddedIcon, qreal devicePixelRatio = 1.0);

// 18 x 18 logical pixels on a transparent background; null for an index outside 0..StatePictureCount-1.
QPixmap statePicture(int index, qreal devicePixelRatio = 1.0);

// The window and tray icon, holding the sizes of ProgramIconSizes that displays up to devicePixelRatio (the
// application's, the highest of its screens) can use.
QIcon programIcon(qreal devicePixelRatio);

QIcon toolGlyph(ToolGlyph glyph);

// The program icon at one of ProgramIconSizes as an image (ARGB32, transparent), usable without a GUI
// application; null for another size.
QImage programIconImage(int pixelSize);

// Where the build puts each rendered picture, relative to the resource root and to the render folder (the
// program icon's are the hicolor theme's files, installed as they are).
QString renderedModulePath(int embeddedIcon, int devicePixelRatio);
QString renderedStatePath(int index, int devicePixelRatio);
QString renderedToolGlyphPath(ToolGlyph glyph, int devicePixelRatio);
QString renderedProgramIconPath(int pixelSize);

// Raw pixels: a 16-byte header (the magic "QVPX", then width, height and QImage::Format as little-endian
// 32-bit numbers) and the scanlines of a 32-bit format, without padding. The resources hold each rendered PNG
// in this form, under the PNG's path with the suffix ".pixels".
QString rawPixelsPath(const QString& renderedPath);
QByteArray rawPixelsOf(const QImage& image);
// An image over the bytes, which must outlive it (read-only: a write detaches); null for anything that is
// not raw pixels of a supported format and matching length. Bytes not aligned for 32-bit pixels are copied.
QImage imageOverRawPixels(const uchar* data, qsizetype size);

} // namespace quorvel
