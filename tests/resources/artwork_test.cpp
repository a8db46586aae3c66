/*
 * Tests the pictures the program carries: module tiles, state badges, tool glyphs and program
 * icons. Sizes, corners, colour variety and mutual difference are judged from pixels, through the
 * helpers in the unnamed namespace, and a further test compares the carried pictures with a fresh
 * rendering of their sources. The last test sends images through the raw pixel format and back,
 * then offers its reader damaged bytes. The limits are loose on purpose: they catch blank,
 * swapped-in or near-identical pictures, not small changes of drawing.
 */
#include "model/catalogue.h"
#include "resources/artwork.h"
#include "resources/artwork_render.h"

#include <QImage>
#include <QSet>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace quorvel;

// Only the counts are compared. Two pictures listed in the wrong order still compile, so the order
// has to be kept by hand.
static_assert(ModulePictureCount == EmbeddedIconCount, "one module picture per embeddedicons value");
static_assert(StatePictureCount == StateImageCount, "one state picture per StateImageIndex value");

namespace {

// 1 and 2 are carried as rendered; 1.5 (a common fractional scale) is scaled from 2.
constexpr qreal Ratios[] = {1.0, 1.5, 2.0};

// The set drops repeats, so its size is the answer. QRgb includes alpha: the same red at two
// opacities counts as two colours.
int distinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

// Pixels of the image's bottom-left colour that cannot be reached from the bottom-left corner through pixels
// of that colour: these would turn into holes inside the tile when the button keys that colour out.
int keyedPixelsAwayFromMargin(const QImage& image) {
    // Needs a non-null image, since the key is read from the bottom-left pixel before anything
    // else.
    const QRgb key = image.pixel(0, image.height() - 1);
    const int w = image.width();
    const int h = image.height();
    // One flag per pixel, row by row: (x, y) lies at y * w + x. The cast makes the product a
    // size_t before it can overflow an int.
    std::vector<char> reached(size_t(w) * h, 0);
    std::vector<QPoint> stack{QPoint(0, h - 1)};
    reached[size_t(h - 1) * w] = 1;
    while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        // Only the four direct neighbours count, so a key-coloured pixel that touches the margin
        // just by a corner is taken as cut off.
        for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QPoint q = p + d;
            if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h)
                continue;
            char& seen = reached[size_t(q.y()) * w + q.x()];
            // A pixel is marked when it is pushed, not when it is popped, so it enters the stack
            // at most once and the loop ends.
            if (!seen && image.pixel(q) == key) {
                seen = 1;
                stack.push_back(q);
            }
        }
    }
    // In a 5x5 image with a key-coloured border, a ring of 8 other pixels and a key-coloured
    // centre, the fill reaches the 16 border pixels and the result is 1.
    int away = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            away += image.pixel(x, y) == key && !reached[size_t(y) * w + x];
    return away;
}

// Sums the absolute differences of the four channels and divides by the number of pixels, so the
// result runs from 0 to 1020. If red differs by 10 and blue by 5 everywhere, it is 15. The area
// must not be empty and must lie inside both images.
double meanDifference(const QImage& a, const QImage& b, const QRect& area) {
    double sum = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <= in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    return sum / (area.width() * area.height());
}

// RGB32 makes every pixel read as fully opaque, so alpha adds nothing to meanDifference() and 765
// is the largest result for two module images.
QImage moduleImage(int index, qreal dpr) {
    return modulePicture(index, dpr).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(ModulePictures, AreOpaqueTilesOfTheirSizeAtEveryRatio) {
    for (qreal dpr : Ratios) {
        for (int i = 0; i < ModulePictureCount; ++i) {
            SCOPED_TRACE(testing::Message() << "picture " << i << " at " << dpr);
            const QPixmap pixmap = modulePicture(i, dpr);
            // A failed ASSERT leaves the whole test, not just this round; the pixel reads below
            // need a picture.
            ASSERT_FALSE(pixmap.isNull());
            EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(ModulePictureSize, ModulePictureSize));
            EXPECT_EQ(pixmap.size(), QSize(ModulePictureSize, ModulePictureSize) * dpr);
            EXPECT_FALSE(pixmap.hasAlphaChannel());
            const QImage image = moduleImage(i, dpr);
            EXPECT_GT(distinctColours(image), 200);
            // The button keys out this colour, so the corner has to match it exactly, also at 1.5,
            // where scaling could have blended it with its neighbours.
            EXPECT_EQ(QColor(image.pixel(0, image.height() - 1)), modulePictureTransparentColour());
            EXPECT_NE(QColor(image.pixel(image.width() / 2, image.height() / 2)),
                      modulePictureTransparentColour());
            EXPECT_EQ(keyedPixelsAwayFromMargin(image), 0);
        }
    }
}

TEST(ModulePictures, DifferFromEachOther) {
    std::vector<QImage> images;
    for (int i = 0; i < ModulePictureCount; ++i)
        images.push_back(moduleImage(i, 1.0));
    const QRect whole(0, 0, ModulePictureSize, ModulePictureSize);
    // Starting j at i + 1 compares each pair once and no picture with itself.
    for (int i = 0; i < ModulePictureCount; ++i)
        for (int j = i + 1; j < ModulePictureCount; ++j)
            EXPECT_GT(meanDifference(images[i], images[j], whole), 20.0) << i << " and " << j;
}

// The state badge covers rows 94..120 from the right edge leftwards; what the motif puts there is lost.
TEST(ModulePictures, LeaveTheBadgeBandToTheTile) {
    // Ratio 1 makes picture units and pixels the same, so the band's coordinates can be used
    // directly.
    const QImage plain = moduleImage(i_none, 1.0);
    // Covers columns 12 to 119 and rows 96 to 119, which is 2592 pixels. A limit of 4 lets small
    // traces through: 10 pixels turned from black to white give 7650 / 2592, about 2.95, while 14
    // give about 4.13 and fail.
    const QRect band(12, 96, 108, 24);
    for (int i = 0; i < ModulePictureCount; ++i)
        EXPECT_LT(meanDifference(moduleImage(i, 1.0), plain, band), 4.0) << i;
}

TEST(StatePictures, AreSmallTransparentAndDistinct) {
    for (qreal dpr : Ratios) {
        std::vector<QImage> images;
        for (int i = 0; i < StatePictureCount; ++i) {
            SCOPED_TRACE(testing::Message() << "picture " << i << " at " << dpr);
            const QPixmap pixmap = statePicture(i, dpr);
            ASSERT_FALSE(pixmap.isNull());
            EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(StatePictureSize, StatePictureSize));
            EXPECT_EQ(pixmap.size(), QSize(StatePictureSize, StatePictureSize) * dpr);
            EXPECT_TRUE(pixmap.hasAlphaChannel());
            // Alpha is kept here, unlike in moduleImage(), so a difference in shape counts as well
            // as one in colour.
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
            EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
            EXPECT_GT(distinctColours(image), 4);
            images.push_back(image);
        }
        // Taken from the image and not from StatePictureSize, because the images grow with the
        // ratio.
        const QRect whole(QPoint(0, 0), images.front().size());
        for (int i = 0; i < StatePictureCount; ++i)
            for (int j = i + 1; j < StatePictureCount; ++j)
                EXPECT_GT(meanDifference(images[i], images[j], whole), 10.0) << i << " and " << j;
    }
}

// The program carries PNGs made at build time; they must be exactly what the SVG sources give today.
TEST(Artwork, CarriedPicturesAreTheirSourcesRendered) {
    // QImage's == treats images of different formats as unequal, so both sides are brought to one
    // format first.
    const auto same = [](const QImage& carried, const QImage& source) {
        return carried.convertToFormat(QImage::Format_ARGB32) ==
               source.convertToFormat(QImage::Format_ARGB32);
    };
    // Only the ratios that are rendered have a source rendering to match; 1.5 is scaled from 2 and
    // is left out.
    for (int dpr : RenderedPixelRatios) {
        SCOPED_TRACE(dpr);
        for (int i = 0; i < ModulePictureCount; ++i)
            EXPECT_TRUE(same(modulePicture(i, dpr).toImage(), renderModulePicture(i, dpr))) << "module " << i;
        for (int i = 0; i < StatePictureCount; ++i)
            EXPECT_TRUE(same(statePicture(i, dpr).toImage(), renderStatePicture(i, dpr))) << "state " << i;
        // The glyphs are listed by hand, here and in the ToolGlyphs test; a new one is tested only
        // once it is added to both lists.
        for (ToolGlyph glyph :
             {ToolGlyph::Update, ToolGlyph::Website, ToolGlyph::Cancel, ToolGlyph::Retry, ToolGlyph::Exit})
            EXPECT_TRUE(same(toolGlyph(glyph).pixmap(toolGlyphSize(glyph), dpr).toImage(),
                             renderToolGlyph(glyph, dpr)))
                << "glyph " << int(glyph);
    }
    // Program icons are asked for by pixel size, not by ratio, so they stand outside the loop
    // above.
    for (int size : ProgramIconSizes)
        EXPECT_TRUE(same(programIconImage(size), renderProgramIcon(size))) << "icon " << size;
}

// Valid indices run from 0 to count - 1, so -1 and the count itself are the nearest wrong ones. An
// SVG path that names nothing must likewise give a null image, not an empty canvas.
TEST(Artwork, RefusesIndicesOutsideTheLists) {
    EXPECT_TRUE(modulePicture(-1).isNull());
    EXPECT_TRUE(modulePicture(ModulePictureCount).isNull());
    EXPECT_TRUE(statePicture(-1).isNull());
    EXPECT_TRUE(statePicture(StatePictureCount).isNull());
    EXPECT_TRUE(renderSvg(QStringLiteral(":/quorvel/none.svg"), QSize(16, 16), 1.0).isNull());
}

TEST(ProgramIcon, HoldsTheSizesOfItsPixelRatioWithTransparentCorners) {
    for (qreal ratio : {1.0, 1.5, 2.0}) {
        const QList<QSize> sizes = programIcon(ratio).availableSizes();
        for (int size : ProgramIconSizes) {
            SCOPED_TRACE(testing::Message() << size << " at " << ratio);
            // Comparing two bools tests both directions: a size above 128 must be present at ratio
            // 2 and absent at 1 and 1.5, while smaller ones must be there at each ratio.
            EXPECT_EQ(sizes.contains(QSize(size, size)), size <= 128 || ratio >= 2);
        }
    }
    for (int size : ProgramIconSizes) {
        SCOPED_TRACE(size);
        const QImage image = programIconImage(size);
        // Guards the reads below, which would fall outside an image smaller than expected.
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
        EXPECT_GT(distinctColours(image), 8);
    }
}

TEST(ToolGlyphs, AreDistinctPicturesAtBothRatios) {
    const ToolGlyph glyphs[] = {ToolGlyph::Update, ToolGlyph::Website, ToolGlyph::Cancel, ToolGlyph::Retry,
                                ToolGlyph::Exit};
    EXPECT_EQ(toolGlyphSize(ToolGlyph::Update), QSize(ToolGlyphSize, ToolGlyphSize));
    EXPECT_EQ(toolGlyphSize(ToolGlyph::Exit), QSize(ExitGlyphSize, ExitGlyphSize));
    for (qreal dpr : RenderedPixelRatios) {
        std::vector<QImage> images;
        for (ToolGlyph glyph : glyphs) {
            SCOPED_TRACE(testing::Message() << "glyph " << int(glyph) << " at " << dpr);
            const QSize size = toolGlyphSize(glyph);
            const QPixmap pixmap = toolGlyph(glyph).pixmap(size, dpr);
            ASSERT_FALSE(pixmap.isNull());
            EXPECT_EQ(pixmap.size(), size * dpr);
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
            EXPECT_GT(distinctColours(image), 8);
            // Exit has a size of its own, and meanDifference() needs images of one size, so all
            // are stretched to the common glyph size before the comparison.
            images.push_back(image.scaled(QSize(ToolGlyphSize, ToolGlyphSize) * dpr));
        }
        const QRect whole(QPoint(0, 0), images.front().size());
        for (size_t i = 0; i < images.size(); ++i)
            for (size_t j = i + 1; j < images.size(); ++j)
                EXPECT_GT(meanDifference(images[i], images[j], whole), 10.0) << i << " and " << j;
    }
}

TEST(RawPixels, CarryEveryFormatExactlyAndRefuseWhatIsNotThem) {
    for (const QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        SCOPED_TRACE(format);
        QImage image(7, 3, format); // an odd width: no padding between the scanlines
        // Red follows x (0 to 180) and green follows y (0 to 160), so shifted or swapped pixels
        // show up. Alpha falls from 255 to 249, except in RGB32, which holds none.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y,
                               qRgba(x * 30, y * 80, 200, format == QImage::Format_RGB32 ? 255 : 255 - x));
        const QByteArray raw = rawPixelsOf(image);
        const auto* bytes = reinterpret_cast<const uchar*>(raw.constData());
        // The image reads its pixels inside raw, so raw has to stay alive and unchanged for as
        // long as back is used.
        const QImage back = imageOverRawPixels(bytes, raw.size());
        EXPECT_EQ(back.format(), format);
        EXPECT_EQ(back, image);
        EXPECT_EQ(back.constBits(), bytes + 16) << "used where it lies, not copied";

        // Bytes off the 32-bit alignment are copied, not read in place.
        QByteArray shifted(raw.size() + 1, '\0');
        std::memcpy(shifted.data() + 1, raw.constData(), size_t(raw.size()));
        EXPECT_EQ(imageOverRawPixels(reinterpret_cast<const uchar*>(shifted.constData()) + 1, raw.size()),
                  image);
    }
    EXPECT_EQ(rawPixelsOf(QImage(2, 2, QImage::Format_RGB888)).size(), 16 + 2 * 2 * 4)
        << "converted to 32 bit";
    // A null image becomes no bytes at all, and the "empty" row below shows that no bytes read
    // back as a null image.
    EXPECT_TRUE(rawPixelsOf(QImage()).isEmpty());

    // The valid sample is 32 bytes long: a 16-byte header, with the magic at 0, width at 4, height
    // at 8 and format at 12, then 2 x 2 pixels of 4 bytes.
    const QByteArray good = rawPixelsOf(QImage(2, 2, QImage::Format_RGB32));
    // Works on a copy, so each row below differs from the valid bytes in one field only.
    const auto withField = [&good](int offset, quint32 value) {
        QByteArray bytes = good;
        qToLittleEndian<quint32>(value, bytes.data() + offset);
        return bytes;
    };
    // The length must match the header exactly: 31 and 33 bytes are refused, and height 3 would
    // need 40. Width 0x40000000 makes a row of 2^32 bytes, more than 32 bits can hold.
    const struct {
        const char* what;
        QByteArray bytes;
    } refused[] = {
        {"empty", QByteArray()},
        {"header only", good.left(16)},
        {"one byte short", good.chopped(1)},
        {"one byte long", good + '\0'},
        {"another magic", QByteArray("PNGX") + good.mid(4)},
        {"width 0", withField(4, 0)},
        {"height larger than the bytes", withField(8, 3)},
        {"a 24-bit format", withField(12, QImage::Format_RGB888)},
        {"an unknown format", withField(12, 999)},
        {"a width past any picture's", withField(4, 0x40000000)},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        EXPECT_TRUE(
            imageOverRawPixels(reinterpret_cast<const uchar*>(row.bytes.constData()), row.bytes.size())
                .isNull());
    }
}
