#include "model/jpeg_image.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::test::readFile;
using quorvel::test::testData;

namespace {

QByteArray fixture(const char* name) {
    const QByteArray bytes = readFile(testData(QStringLiteral("jpeg/") + QLatin1String(name)));
    EXPECT_FALSE(bytes.isEmpty()) << name;
    return bytes;
}

// JPEG is lossy: a patch colour is right when every channel lies within a small distance.
::testing::AssertionResult near(QRgb actual, QRgb expected) {
    const int tolerance = 24;
    if (qAbs(qRed(actual) - qRed(expected)) <= tolerance &&
        qAbs(qGreen(actual) - qGreen(expected)) <= tolerance &&
        qAbs(qBlue(actual) - qBlue(expected)) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << QColor(actual).name().toStdString() << " is not near " << QColor(expected).name().toStdString();
}

// Overwrites the frame size in the first SOF marker.
QByteArray withFrameSize(QByteArray jpeg, int width, int height) {
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    if (sof < 0)
        return {};
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

} // namespace

TEST(JpegImage, DecodesEveryKindOfPictureInItsColours) {
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255),
               white = qRgb(255, 255, 255);
    const struct {
        const char* file;
        int width;
        int height;
    } cases[] = {
        {"baseline_200x150.jpg", 200, 150},
        {"progressive_64x64.jpg", 64, 64},
        {"cmyk_adobe_64x64.jpg", 64, 64},
        {"cmyk_plain_64x64.jpg", 64, 64},
        {"restart_64x64.jpg", 64, 64},
        // libjpeg warns about these, but no pixel is lost: every viewer shows them.
        {"extraneous_bytes_200x150.jpg", 200, 150},
        {"jfif_201_200x150.jpg", 200, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const JpegDecodeResult result = decodeJpeg(fixture(c.file));
        ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        ASSERT_EQ(result.image.size(), QSize(c.width, c.height));
        const int x1 = c.width / 4, x2 = c.width * 3 / 4, y1 = c.height / 4, y2 = c.height * 3 / 4;
        EXPECT_TRUE(near(result.image.pixel(x1, y1), red));
        EXPECT_TRUE(near(result.image.pixel(x2, y1), green));
        EXPECT_TRUE(near(result.image.pixel(x1, y2), blue));
        EXPECT_TRUE(near(result.image.pixel(x2, y2), white));
    }
}

TEST(JpegImage, GreyscaleBecomesGreyRgb) {
    const JpegDecodeResult result = decodeJpeg(fixture("grey_64x64.jpg"));
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    ASSERT_EQ(result.image.size(), QSize(64, 64));
    EXPECT_TRUE(near(result.image.pixel(8, 32), qRgb(0, 0, 0)));
    EXPECT_TRUE(near(result.image.pixel(56, 32), qRgb(255, 255, 255)));
}

TEST(JpegImage, RefusesWhatIsNotAWholeJpeg) {
    const QByteArray baseline = fixture("baseline_200x150.jpg");
    const struct {
        const char* what;
        QByteArray data;
        const char* error; // the start of the expected message
    } cases[] = {
        {"empty", QByteArray(), "the picture is empty"},
        {"garbage", fixture("garbage.bin"), "not a JPEG picture"},
        {"PNG", fixture("picture_64x64.png"), "not a JPEG picture"},
        {"HTML error page", "<html><title>404 Not Found</title></html>", "not a JPEG picture"},
        {"cut off in the pixels", fixture("truncated.jpg"), "the picture is cut off"},
        {"stray bytes, then cut off", fixture("extraneous_bytes_200x150.jpg").chopped(900),
         "the picture is cut off"},
        {"resynchronised at a misnumbered restart marker", fixture("resync_64x64.jpg"),
         "the picture is damaged"},
        {"cut off in the header", baseline.left(40), "the picture is cut off"},
        {"start of image only", "\xFF\xD8", "the picture is cut off"},
        {"wider than allowed", withFrameSize(baseline, MaxJpegSide + 1, 16), "the picture is too large"},
        {"too many pixels", withFrameSize(baseline, 12000, 12000), "the picture is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const JpegDecodeResult result = decodeJpeg(c.data);
        EXPECT_TRUE(result.image.isNull());
        EXPECT_TRUE(result.error.startsWith(QLatin1String(c.error))) << result.error.toStdString();
    }
}

TEST(JpegImage, CorruptEntropyDataIsRefused) {
    // Cutting bytes out of the middle leaves a file that ends properly but whose coded data runs short.
    QByteArray jpeg = fixture("baseline_200x150.jpg");
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    ASSERT_GT(sos, 0);
    jpeg.remove(sos + 200, jpeg.size() / 3);
    const JpegDecodeResult result = decodeJpeg(jpeg);
    EXPECT_TRUE(result.image.isNull());
    EXPECT_FALSE(result.error.isEmpty());
}

TEST(JpegImage, SizeLimitIsInclusive) {
    // The pixel data is too short for this frame, so the decode fails, but not for its size.
    const JpegDecodeResult result =
        decodeJpeg(withFrameSize(fixture("baseline_200x150.jpg"), MaxJpegSide, 16));
    EXPECT_TRUE(result.image.isNull());
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_FALSE(result.error.startsWith(QLatin1String("the picture is too large")))
        << result.error.toStdString();
}
