// Renders the artwork's SVG sources to the PNGs the hicolor theme installs and, beside each, the raw pixels
// the program carries (exactly what decoding that PNG gives):
//   quorvel-render-artwork OUTDIR            writes OUTDIR/art/... and OUTDIR/hicolor/<n>x<n>/apps/...
//   quorvel-render-artwork --sheet FILE.png  draws every picture at 1x and 2x onto one sheet, for review
#include "resources/artwork_render.h"

#include <QBitmap>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QTextStream>

#include <memory>

namespace {

// Writes the PNG and its raw twin, and succeeds only when both are completely on disk. A null
// image, which is how a failed rendering arrives, is reported like a write error.
bool save(const QImage& image, const QString& outDir, const QString& relativePath) {
    const QString file = outDir + u'/' + relativePath;
    QImage plain = image;
    plain.setDevicePixelRatio(1.0); // the file's name says the ratio
    if (!plain.isNull() && QDir().mkpath(QFileInfo(file).path()) && plain.save(file, "PNG")) {
        // The PNG is read back instead of packing the image in memory, because the raw file must
        // match what decoding gives, including any change of format or rounding of premultiplied
        // colours.
        const QByteArray raw = quorvel::rawPixelsOf(QImage(file));
        QFile rawFile(quorvel::rawPixelsPath(file));
        if (!raw.isEmpty() && rawFile.open(QIODevice::WriteOnly) && rawFile.write(raw) == raw.size())
            return true;
    }
    QTextStream(stderr) << "cannot write " << file << '\n';
    return false;
}

// Each result is combined with &=, which does not short-circuit, so one failed picture is reported
// and the others are still written. The exit code is 1 if any of them failed.
int writeAll(const QString& outDir) {
    bool ok = true;
    for (int dpr : quorvel::RenderedPixelRatios) {
        for (int i = 0; i < quorvel::ModulePictureCount; ++i)
            ok &= save(quorvel::renderModulePicture(i, dpr), outDir, quorvel::renderedModulePath(i, dpr));
        for (int i = 0; i < quorvel::StatePictureCount; ++i)
            ok &= save(quorvel::renderStatePicture(i, dpr), outDir, quorvel::renderedStatePath(i, dpr));
        // The cast from the loop index relies on ToolGlyph values running from 0 in the order of
        // ToolGlyphNames.
        for (int g = 0; g < int(quorvel::ToolGlyphNames.size()); ++g)
            ok &= save(quorvel::renderToolGlyph(quorvel::ToolGlyph(g), dpr), outDir,
                       quorvel::renderedToolGlyphPath(quorvel::ToolGlyph(g), dpr));
    }
    for (int size : quorvel::ProgramIconSizes)
        ok &= save(quorvel::renderProgramIcon(size), outDir, quorvel::renderedProgramIconPath(size));
    return ok ? 0 : 1;
}

// The state badge as the module buttons draw it, so the sheet shows whether a motif clears it.
void drawBadge(QPainter& p, const QPoint& origin, const QString& caption, const QColor& colour,
               int stateIndex, qreal dpr) {
    // The circle is 8 units wider than the state picture, which leaves 4 on each side, and it
    // stops 8 units short of the tile's right and bottom edges.
    const int d = quorvel::StatePictureSize + 8;
    const QRect circle(origin.x() + quorvel::ModulePictureSize - 8 - d,
                       origin.y() + quorvel::ModulePictureSize - 8 - d, d, d);
    QFont font = QGuiApplication::font();
    font.setPointSize(8);
    p.setFont(font);
    const QRect text = p.fontMetrics().boundingRect(caption);
    // The label ends where the circle begins and is centred on its height. Its size comes from the
    // painter's metrics, so the font has to be set before this point.
    const QRect label(circle.left() - text.width(), circle.top() + (d - text.height()) / 2, text.width(),
                      text.height());
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    // A one-unit outline extends past the right and bottom of its rectangle, so the ellipse is
    // made one unit smaller to stay inside the circle's square.
    p.drawEllipse(circle.adjusted(0, 0, -1, -1));
    p.fillRect(label, Qt::white);
    p.setPen(colour);
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, caption);
    p.drawPixmap(circle.topLeft() + QPoint(4, 4),
                 QPixmap::fromImage(quorvel::renderStatePicture(stateIndex, dpr)));
}

// Lays out the sheet in logical units, 7 * 144 = 1008 wide and 3 * 144 + 330 = 762 high; at ratio
// 2 that makes 2016 x 1524 pixels. From the top come the module tiles, a row of states and glyphs,
// the program icons and the dark band.
QImage sheetAt(qreal dpr) {
    const int cell = 144;
    const int cols = 7;
    const QSize logical(cols * cell, 3 * cell + 330);
    QImage sheet(logical * dpr, QImage::Format_RGB32);
    // Set before the painter opens, so that the coordinates below are the same at both ratios.
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(quorvel::modulePictureTransparentColour());
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    // The state column is the index handed to renderStatePicture, so it depends on the order of
    // the state pictures.
    const struct {
        const char* caption;
        QColor colour;
        int state;
    } badges[] = {{"  checking...  ", Qt::black, 0},
                  {"  up to date  ", QColor(0, 128, 0), 4},
                  {"  out of date  ", QColor(255, 0, 0), 3},
                  {"  installed  ", QColor(0, 128, 0), 1},
                  {"  not installed  ", QColor(255, 0, 0), 2}};
    for (int i = 0; i < quorvel::ModulePictureCount; ++i) {
        // Index 9 falls in column 2 of row 1, at (296, 152).
        const QPoint at((i % cols) * cell + 8, (i / cols) * cell + 8);
        p.drawImage(at, quorvel::renderModulePicture(i, dpr));
        // The first row stays bare to show the whole motif; later tiles take the badges in turn,
        // index 7 starting with badges[2].
        if (i >= 7) {
            const auto& b = badges[i % 5];
            drawBadge(p, at, QString::fromLatin1(b.caption), b.colour, b.state, dpr);
        }
    }
    int x = 8;
    const int y = 2 * cell + 8;
    for (int i = 0; i < quorvel::StatePictureCount; ++i, x += 28) {
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawEllipse(QRect(x, y + 8, 25, 25));
        p.drawImage(QPoint(x + 4, y + 12), quorvel::renderStatePicture(i, dpr));
    }
    // x carries on from the states, so the glyphs follow in the same row after a wider gap.
    x += 8;
    using quorvel::ToolGlyph;
    for (ToolGlyph g :
         {ToolGlyph::Update, ToolGlyph::Website, ToolGlyph::Cancel, ToolGlyph::Retry, ToolGlyph::Exit}) {
        p.drawImage(QPoint(x, y + 12), quorvel::renderToolGlyph(g, dpr));
        x += 28;
    }
    x = 8;
    const int iy = y + 44;
    for (int size : quorvel::ProgramIconSizes) {
        // Rendered at the physical size and tagged with the ratio afterwards. An icon of 16 is
        // drawn at 32 pixels on the double sheet, which also moves it past the limit for the small
        // drawing.
        QImage icon = quorvel::renderProgramIcon(qRound(size * dpr));
        icon.setDevicePixelRatio(dpr);
        p.drawImage(QPoint(x, iy), icon);
        x += size + 8;
    }
    // The tiles as a button shows them, the key colour cut away, on a dark window to show the edges.
    const int dy = iy + 140;
    p.fillRect(QRect(0, dy, logical.width(), cell), QColor(0x45, 0x4A, 0x52));
    for (int i = 0; i < 7; ++i) {
        // The step of 2 samples tiles from across the set, and the modulo keeps the index in range
        // whatever the count.
        QPixmap tile =
            QPixmap::fromImage(quorvel::renderModulePicture(i * 2 % quorvel::ModulePictureCount, dpr));
        // Every pixel of the key colour is cut away, wherever it lies, so this shows whether
        // keepKeyInMargin protected the inside of the motif.
        tile.setMask(tile.createMaskFromColor(quorvel::modulePictureTransparentColour()));
        p.drawPixmap(i * cell + 8, dy + 8, tile);
    }
    return sheet;
}

int writeSheet(const QString& file) {
    QImage one = sheetAt(1.0);
    QImage two = sheetAt(2.0);
    // Back to ratio 1 so that both sheets are copied pixel for pixel; at ratio 2 the second would
    // be drawn at half its size.
    one.setDevicePixelRatio(1.0);
    two.setDevicePixelRatio(1.0);
    QImage both(two.width(), one.height() + two.height(), QImage::Format_RGB32);
    both.fill(Qt::darkGray);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&both);
        p.drawImage(0, 0, one);
        p.drawImage(0, one.height(), two);
    }
    return both.save(file, "PNG") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool sheet = argc == 3 && qstrcmp(argv[1], "--sheet") == 0;
    if (!sheet && argc != 2) {
        QTextStream(stderr) << "usage: quorvel-render-artwork OUTDIR | --sheet FILE.png\n";
        return 2;
    }
    // The PNGs need no display; the sheet draws text and pixmaps, which need a GUI application.
    std::unique_ptr<QCoreApplication> app;
    if (sheet)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    return sheet ? writeSheet(QString::fromLocal8Bit(argv[2])) : writeAll(QString::fromLocal8Bit(argv[1]));
}
