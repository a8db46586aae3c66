// Renders the program icon into a hicolor icon tree:
//   quorvel-render-icons OUTDIR            writes OUTDIR/<n>x<n>/apps/quorvel-updater.png
//   quorvel-render-icons --sheet FILE.png  draws every picture at 1x and 2x onto one sheet, for review
#include "resources/artwork.h"

#include <QBitmap>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QTextStream>

#include <memory>

namespace {

// Stops at the first icon that cannot be written and returns 1; icons saved before it stay in
// place.
int writeHicolor(const QString& outDir) {
    for (int size : quorvel::ProgramIconSizes) {
        // Both %2 marks take the same number, so size 48 gives OUTDIR/48x48/apps.
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
        const QString file = dir + QStringLiteral("/quorvel-updater.png");
        // The directory comes first because saving an image does not create one. mkpath also
        // succeeds when the path already exists, so the tool can run again over an old tree.
        if (!QDir().mkpath(dir) || !quorvel::programIconImage(size).save(file, "PNG")) {
            QTextStream(stderr) << "cannot write " << file << '\n';
            return 1;
        }
    }
    return 0;
}

// The state badge as the module buttons draw it, so the sheet shows whether a motif clears it.
void drawBadge(QPainter& p, const QPoint& origin, const QString& caption, const QColor& colour,
               int stateIndex, qreal dpr) {
    // With 8 units added to the picture's size, the offset of 4 used at the end centres the
    // picture in the circle. The circle itself keeps 8 units from the tile's right and bottom
    // edges.
    const int d = quorvel::StatePictureSize + 8;
    const QRect circle(origin.x() + quorvel::ModulePictureSize - 8 - d,
                       origin.y() + quorvel::ModulePictureSize - 8 - d, d, d);
    QFont font = QGuiApplication::font();
    font.setPointSize(8);
    p.setFont(font);
    const QRect text = p.fontMetrics().boundingRect(caption);
    // Grows leftwards from the circle, so a longer caption covers more of the motif and never
    // moves the circle. The measured text is valid only for the font set just above.
    const QRect label(circle.left() - text.width(), circle.top() + (d - text.height()) / 2, text.width(),
                      text.height());
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawEllipse(circle.adjusted(0, 0, -1, -1));
    p.fillRect(label, Qt::white);
    p.setPen(colour);
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, caption);
    p.drawPixmap(circle.topLeft() + QPoint(4, 4), quorvel::statePicture(stateIndex, dpr));
}

// Works in logical units on a sheet of 1008 x 762, whatever the ratio. Each band's top follows
// from the one above: the state row starts at y = 296, the icons at 340 and the dark band at 480.
QImage sheetAt(qreal dpr) {
    const int cell = 144;
    const int cols = 7;
    const QSize logical(cols * cell, 3 * cell + 330);
    QImage sheet(logical * dpr, QImage::Format_RGB32);
    // Has to precede the painter, which takes its scale from the image when it opens.
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(quorvel::modulePictureTransparentColour());
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    // Each caption is paired with the index of its state picture; reordering the state pictures
    // means changing this column too.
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
        const QPoint at((i % cols) * cell + 8, (i / cols) * cell + 8);
        p.drawPixmap(at, quorvel::modulePicture(i, dpr));
        // Leaves the top row without badges. From index 7 on the five badges repeat, so tiles 7
        // and 12 both get badges[2].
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
        p.drawPixmap(x + 4, y + 12, quorvel::statePicture(i, dpr));
    }
    x += 8;
    using quorvel::ToolGlyph;
    for (ToolGlyph g :
         {ToolGlyph::Update, ToolGlyph::Website, ToolGlyph::Cancel, ToolGlyph::Retry, ToolGlyph::Exit}) {
        const QSize s = quorvel::toolGlyphSize(g);
        // The size is logical and the ratio is passed separately. Asking toolGlyphSize for each
        // glyph matters because Exit has a size of its own.
        p.drawPixmap(x, y + 12, quorvel::toolGlyph(g).pixmap(s, dpr));
        // The step is fixed and does not follow the glyph's size, so a larger glyph setting needs
        // a larger step here.
        x += 28;
    }
    x = 8;
    const int iy = y + 44;
    for (int size : quorvel::ProgramIconSizes) {
        // Asks for physical pixels and then sets the ratio, so an icon of 32 is fetched at 64 on
        // the double sheet and still takes up 32 units.
        QImage icon = quorvel::programIconImage(qRound(size * dpr));
        icon.setDevicePixelRatio(dpr);
        p.drawImage(QPoint(x, iy), icon);
        x += size + 8;
    }
    // The tiles as a button shows them, the key colour cut away, on a dark window to show the edges.
    const int dy = iy + 140;
    p.fillRect(QRect(0, dy, logical.width(), cell), QColor(0x45, 0x4A, 0x52));
    for (int i = 0; i < 7; ++i) {
        // Takes every second tile, starting again from the front when the doubled index passes the
        // count.
        QPixmap tile = quorvel::modulePicture(i * 2 % quorvel::ModulePictureCount, dpr);
        tile.setMask(tile.createMaskFromColor(quorvel::modulePictureTransparentColour()));
        p.drawPixmap(i * cell + 8, dy + 8, tile);
    }
    return sheet;
}

int writeSheet(const QString& file) {
    QImage one = sheetAt(1.0);
    QImage two = sheetAt(2.0);
    // Without this the painter below would honour the ratio and shrink the second sheet to half
    // its width and height.
    one.setDevicePixelRatio(1.0);
    two.setDevicePixelRatio(1.0);
    QImage both(two.width(), one.height() + two.height(), QImage::Format_RGB32);
    // The single-ratio sheet is half as wide as the image, so this grey stays visible to its
    // right.
    both.fill(Qt::darkGray);
    {
        QPainter p(&both);
        p.drawImage(0, 0, one);
        p.drawImage(0, one.height(), two);
    }
    return both.save(file, "PNG") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The sheet mode needs both the switch and a file name. Wrong usage returns 2, which keeps it
    // apart from the 1 of a failed write.
    const bool sheet = argc == 3 && qstrcmp(argv[1], "--sheet") == 0;
    if (!sheet && argc != 2) {
        QTextStream(stderr) << "usage: quorvel-render-icons OUTDIR | --sheet FILE.png\n";
        return 2;
    }
    // Icons need no display; the sheet draws text and pixmaps, which need a GUI application.
    std::unique_ptr<QCoreApplication> app;
    if (sheet)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    return sheet ? writeSheet(QString::fromLocal8Bit(argv[2]))
                 : writeHicolor(QString::fromLocal8Bit(argv[1]));
}
