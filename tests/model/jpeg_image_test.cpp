#include "model/jpeg_image.h"

#include "test_support.h"

#include <QFile>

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

// A mid-grey picture of any size in the fewest bytes JPEG allows: with one-code Huffman tables every 8 x 8
// block is two zero bits (DC difference 0, end of block), so the coded data is nothing but zero bytes.
QByteArray flatGreyJpeg(int width, int height) {
    QByteArray jpeg("\xFF\xD8");
    const auto segment = [&jpeg](uchar marker, const QByteArray& body) {
        const int length = int(body.size()) + 2;
        jpeg += char(0xFF);
        jpeg += char(marker);
        jpeg += char(length >> 8);
        jpeg += char(length & 0xFF);
        jpeg += body;
    };
    segment(0xDB, QByteArray(1, 0) + QByteArray(64, 1));
    QByteArray frame(1, 8);
    for (const int side : {height, width}) {
        frame += char(side >> 8);
        frame += char(side & 0xFF);
    }
    frame += QByteArray::fromHex("01011100"); // one component, 1 x 1 sampling, quantisation table 0
    segment(0xC0, frame);
    // DC table 0 and AC table 0, each one code of length 1: difference 0, and end of block.
    segment(0xC4, QByteArray::fromHex("00"
                                      "01000000000000000000000000000000"
                                      "00"
                                      "10"
                                      "01000000000000000000000000000000"
                                      "00"));
    segment(0xDA, QByteArray::fromHex("010100003F00"));
    const qint64 blocks = qint64((width + 7) / 8) * ((height + 7) / 8);
    jpeg += QByteArray(qsizetype((blocks * 2 + 7) / 8), 0);
    jpeg += "\xFF\xD9";
    return jpeg;
}

// A field of /proc/self/status in KiB, or -1.
qint64 statusKiB(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Makes the peak resident size (VmHWM) start again from the current one.
bool resetPeakMemory() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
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
        {"taller than allowed", withFrameSize(baseline, 16, MaxJpegSide + 1), "the picture is too large"},
        {"whole and too large", flatGreyJpeg(MaxJpegSide + 8, MaxJpegSide), "the picture is too large"},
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

TEST(JpegImage, APictureOfTheLargestSizeDecodes) {
    const JpegDecodeResult result = decodeJpeg(flatGreyJpeg(MaxJpegSide, MaxJpegSide));
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    ASSERT_EQ(result.image.size(), QSize(MaxJpegSide, MaxJpegSide));
    EXPECT_TRUE(near(result.image.pixel(MaxJpegSide - 1, MaxJpegSide - 1), qRgb(128, 128, 128)));
}

// What a server can describe: 100 million pixels that decode (400 MiB), and the largest picture a 16 MiB
// body holds whole. Refusing either must cost no pixel memory; the body itself is counted before.
TEST(JpegImage, RefusingAHugePictureTakesNoMemory) {
    const struct {
        const char* what;
        int side;
    } cases[] = {{"100 million pixels", 10000}, {"the largest a 16 MiB body holds", 65496}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray body = flatGreyJpeg(c.side, c.side);
        ASSERT_LE(body.size(), 16 * 1024 * 1024);
        if (!resetPeakMemory())
            GTEST_SKIP() << "this system cannot reset the peak resident size";
        const qint64 before = statusKiB("VmRSS");
        const JpegDecodeResult result = decodeJpeg(body);
        const qint64 peak = statusKiB("VmHWM");
        EXPECT_TRUE(result.image.isNull());
        EXPECT_TRUE(result.error.startsWith(QLatin1String("the picture is too large")))
            << result.error.toStdString();
        ASSERT_GT(before, 0);
        EXPECT_LT(peak - before, 2048) << "KiB taken while refusing";
    }
}

// Whatever follows the end marker is not the picture's: its size ends there. A file beyond the byte bound is
// refused before libjpeg sees it.
TEST(JpegImage, ThePicturesOwnBytesEndAtItsEndMarker) {
    const QByteArray baseline = fixture("baseline_200x150.jpg");
    const QByteArray progressive = fixture("progressive_64x64.jpg");
    const struct {
        const char* what;
        QByteArray data;
        qsizetype size; // 0: refused
    } cases[] = {
        {"as it is", baseline, baseline.size()},
        {"progressive", progressive, progressive.size()},
        {"zeros after the end", baseline + QByteArray(500000, '\0'), baseline.size()},
        {"a second picture after the end", baseline + progressive, baseline.size()},
        {"up to the byte bound", baseline + QByteArray(MaxJpegBytes - baseline.size(), 'x'), baseline.size()},
        {"one byte beyond it", baseline + QByteArray(MaxJpegBytes - baseline.size() + 1, 'x'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const JpegDecodeResult result = decodeJpeg(c.data);
        EXPECT_EQ(result.size, c.size);
        EXPECT_EQ(result.image.isNull(), c.size == 0);
        if (c.size == 0)
            EXPECT_TRUE(result.error.startsWith("the picture is too large")) << result.error.toStdString();
        else
            EXPECT_TRUE(c.data.left(c.size).endsWith("\xFF\xD9"));
    }
}
