/*
 * Checks how a button settles its install state from the registry and an executable, and how it
 * paints that state as a badge on its picture. Every test gets a fresh fixture with a test home, a
 * registry, a parent widget and coloured state pictures. In the state tests a registry path is
 * written, CheckRegistry looks for the executable, and setsettings with a registry reader then
 * weighs its version against the known one. The painting tests set the state directly and read
 * single pixels of glyph(), Icon() and icon(). Tests that need a real version resource skip when
 * no PE fixtures were built.
 */
#include "model/appbutton.h"
#include "model/appbuttonlist.h"
#include "platform/registry.h"
#include "test_support.h"
#include "util/safe_registry.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

QPixmap solidPicture(QColor colour, QSize size = QSize(128, 128)) {
    QPixmap pixmap(size);
    pixmap.fill(colour);
    return pixmap;
}

// Flat colours let one pixel tell which state picture was drawn. Red stands at index 2, the index
// StateImageIndex holds for as_notinstalled and as_unavailable, so the badge tests look for red.
QList<QPixmap> statePictures() {
    const QColor colours[] = {Qt::gray, Qt::green, Qt::red, Qt::darkGreen, Qt::darkCyan};
    QList<QPixmap> list;
    for (const QColor& colour : colours)
        list.append(solidPicture(colour, QSize(18, 18)));
    return list;
}

// Members are built in the order of their declaration and destroyed in reverse. The home thus
// exists before the registry is opened, and the list goes away while the panel and the state
// pictures handed to its entries still exist.
class AppButtonTest : public ::testing::Test {
protected:
    ScopedTestHome home;
    std::unique_ptr<platform::Registry> registry = platform::openCurrentUserRegistry();
    QWidget panel;
    QList<QPixmap> states = statePictures();
    Tappbuttonlist list;

    Tappbutton* make(const QString& name, Tapptype type = at_unknown, QColor colour = QColor(30, 60, 200)) {
        auto* entry = new Tappbutton(&panel, type, name, solidPicture(colour), &states);
        list.Add(entry);
        return entry;
    }

    // Keys are given without the Software branch, the same form that setsettings and registrykey()
    // use. A failing ASSERT leaves only this helper; the calling test goes on.
    void registerPath(const QString& key, const QString& path) {
        auto handle = registry->openKey((QStringLiteral("Software\\") + key).toStdU16String(),
                                        platform::RegAccess::Write, true);
        ASSERT_TRUE(handle);
        ASSERT_TRUE(handle->writeString(u"Path", path.toStdU16String()));
    }

    static QString peFixture(const QString& name) {
#ifdef QUORVEL_PE_FIXTURE_DIR
        return QStringLiteral(QUORVEL_PE_FIXTURE_DIR "/") + name;
#else
        Q_UNUSED(name);
        return {};
#endif
    }
};

} // namespace

// Each case takes two steps. CheckRegistry decides between unavailable, not installed and
// installed; setsettings(reg) then compares versions and turns installed into up to date or out of
// date, while the other two states pass through unchanged.
TEST_F(AppButtonTest, StateFromTheRegistry) {
    const QString pe = peFixture("version_1_2_3_4.exe");
    const QString plain = peFixture("no_version.exe");
    if (pe.isEmpty())
        GTEST_SKIP() << "binutils-mingw-w64 is missing, so the PE fixtures were not made";
    const QString directory = home.path();
    // A path to a missing file, a path to a folder and an empty path must all end as not
    // installed: a key alone does not prove that the program is there.
    registerPath("Quorvel\\Missing\\", home.path("nothing-here.exe"));
    registerPath("Quorvel\\Folder\\", directory);
    registerPath("Quorvel\\Plain\\", plain);
    registerPath("Quorvel\\Versioned\\", pe);
    registerPath("Quorvel\\Empty\\", QString());
    ASSERT_TRUE(registry->openKey(u"Software\\Quorvel\\NoPath\\", platform::RegAccess::Write, true));

    const struct {
        QString key;
        Tversion known;
        Tappstate afterCheck;
        Tappstate afterRule;
        QString caption;
    } cases[] = {
        {"", NullVersion, as_unavailable, as_unavailable, "M"},
        {"Quorvel\\NotThere\\", NullVersion, as_notinstalled, as_notinstalled, "M"},
        {"Quorvel\\NoPath\\", NullVersion, as_notinstalled, as_notinstalled, "M"},
        {"Quorvel\\Empty\\", NullVersion, as_notinstalled, as_notinstalled, "M"},
        {"Quorvel\\Missing\\", NullVersion, as_notinstalled, as_notinstalled, "M"},
        {"Quorvel\\Folder\\", NullVersion, as_notinstalled, as_notinstalled, "M"},
        {"Quorvel\\Plain\\", Tversion{3, 0, 0, 0}, as_installed, as_outofdate, "M"},
        {"Quorvel\\Plain\\", NullVersion, as_installed, as_uptodate, "M"},
        {"quorvel\\VERSIONED\\", NullVersion, as_installed, as_uptodate, "M v1.2.3.4"},
        {"Quorvel\\Versioned\\", Tversion{1, 10, 0, 0}, as_installed, as_outofdate, "M v1.2.3.4"},
        {"Quorvel\\Versioned\\", Tversion{1, 2, 3, 4}, as_installed, as_uptodate, "M v1.2.3.4"},
        {"Quorvel\\Versioned\\", Tversion{1, 2, 0, 0}, as_installed, as_uptodate, "M v1.2.3.4"},
        {"Quorvel\\Versioned\\", Tversion{1, 2, 3, 5}, as_installed, as_outofdate, "M v1.2.3.4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " known " + VersionToStr(c.known).toStdString());
        Tappbutton* entry = make("M");
        TSafeRegistry reg(*registry, platform::RegAccess::Read);
        entry->setsettings("dl/x.exe", c.key, c.known);
        entry->CheckRegistry(reg);
        EXPECT_EQ(entry->appstate(), c.afterCheck);
        EXPECT_FALSE(reg.HasCurrentKey()) << "the key is closed again";
        entry->setsettings(reg);
        EXPECT_EQ(entry->appstate(), c.afterRule);
        EXPECT_EQ(entry->text(), c.caption);
    }
}

// An entry made with a catalogue type has its registry key from the start, so no setsettings call
// comes before the check. Its state stays undetermined until CheckRegistry runs.
TEST_F(AppButtonTest, CatalogueEntryTakesItsKeyAndReadsItsVersion) {
    const QString pe = peFixture("version_1_2_3_4.exe");
    if (pe.isEmpty())
        GTEST_SKIP() << "no PE fixtures";
    registerPath("Quorvel\\QuorvelHub\\", pe);
    Tappbutton* hub = make("Quorvel Hub", at_quorvelhub);
    EXPECT_EQ(hub->registrykey(), "Quorvel\\QuorvelHub\\");
    EXPECT_EQ(hub->appstate(), as_undetermined);
    TSafeRegistry reg(*registry, platform::RegAccess::Read);
    hub->CheckRegistry(reg);
    EXPECT_EQ(hub->text(), "Quorvel Hub v1.2.3.4");
    EXPECT_EQ(hub->exepath(), pe);
    EXPECT_EQ(hub->version(), (Tversion{1, 2, 3, 4}));

    // Installers often write the path as REG_EXPAND_SZ; it counts once its references are expanded.
    {
        // The variable must be set while CheckRegistry expands the path. It is removed straight
        // afterwards so that it does not reach other tests.
        qputenv("QUORVEL_TEST_FIXTURES", QFileInfo(pe).absolutePath().toLocal8Bit());
        auto key = registry->openKey(u"Software\\Quorvel\\QuorvelHub", platform::RegAccess::Write);
        ASSERT_TRUE(key->writeRaw(
            u"Path", platform::REG_TYPE_EXPAND_SZ,
            platform::registryStringBytes(
                (QStringLiteral("%QUORVEL_TEST_FIXTURES%/") + QFileInfo(pe).fileName()).toStdU16String())));
    }
    // hub already holds this path and version from the plain string, so only a new entry can show
    // that they were read through the expanded value.
    Tappbutton* expanded = make("Quorvel Hub", at_quorvelhub);
    expanded->CheckRegistry(reg);
    qunsetenv("QUORVEL_TEST_FIXTURES");
    EXPECT_EQ(expanded->appstate(), as_installed);
    EXPECT_EQ(expanded->version(), (Tversion{1, 2, 3, 4}));

    // A later check that finds nothing keeps what the earlier one read.
    registerPath("Quorvel\\QuorvelHub\\", home.path("gone.exe"));
    hub->CheckRegistry(reg);
    EXPECT_EQ(hub->appstate(), as_notinstalled);
    EXPECT_EQ(hub->exepath(), pe);
}

TEST_F(AppButtonTest, ChangedExecutableIsReadAgain) {
    const QString pe = peFixture("version_1_2_3_4.exe");
    if (pe.isEmpty())
        GTEST_SKIP() << "no PE fixtures";
    // The bytes are changed further down, so the test works on a copy and leaves the shared
    // fixture as it is.
    const QString exe = home.path("hub.exe");
    ASSERT_TRUE(QFile::copy(pe, exe));
    registerPath("Quorvel\\QuorvelHub\\", exe);
    Tappbutton* hub = make("Quorvel Hub", at_quorvelhub);
    TSafeRegistry reg(*registry, platform::RegAccess::Read);
    hub->CheckRegistry(reg);
    ASSERT_EQ(hub->version(), (Tversion{1, 2, 3, 4}));

    // The same size and modification time, as an installer that keeps the files' dates may leave them.
    QByteArray bytes = readFile(exe);
    // The four bytes mark the start of the fixed version block. indexOf gives -1 when they are
    // absent, and the assertion then stops the test before a byte is changed in the wrong place.
    const qsizetype info = bytes.indexOf(QByteArray("\xBD\x04\xEF\xFE", 4));
    ASSERT_GT(info, 0);
    bytes[info + 10] = 7; // the high word of the file version's most significant half: 1 -> 7
    QFile file(exe);
    const QDateTime modified = QFileInfo(exe).lastModified();
    QTest::qSleep(20);
    // ReadWrite opens the file without emptying it, so the same number of bytes goes over the old
    // ones in place. setFileTime needs an open file and therefore comes before close.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(bytes), bytes.size());
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    hub->CheckRegistry(reg);
    EXPECT_EQ(hub->version(), (Tversion{7, 2, 3, 4}));
}

// The type at_unknown leaves the name as the only clue. The updater is the running program itself,
// so it takes applicationFilePath() as its path and counts as up to date with no registry key and
// no CheckRegistry call.
TEST_F(AppButtonTest, UpdaterEntryIsFoundByNameInAnyCase) {
    for (const QString& name : {QStringLiteral("Quorvel Updater"), QStringLiteral("qUORVEL uPDATER")}) {
        Tappbutton* entry = make(name, at_unknown);
        TSafeRegistry reg(*registry, platform::RegAccess::Read);
        entry->setsettings(reg);
        EXPECT_EQ(entry->appstate(), as_uptodate) << name.toStdString();
        EXPECT_EQ(entry->exepath(), QCoreApplication::applicationFilePath());
    }
}

// cacheKey changes when an icon's contents are replaced, so an equal key shows that nothing was
// painted anew. The first call is needed because a new entry is undetermined and its change to
// another state does redraw.
TEST_F(AppButtonTest, SettingTheSameStateDoesNotRedraw) {
    Tappbutton* entry = make("M");
    entry->setAppstate(as_notinstalled);
    const qint64 drawn = entry->icon().cacheKey();
    entry->setAppstate(as_notinstalled);
    EXPECT_EQ(entry->icon().cacheKey(), drawn);
    entry->setAppstate(as_uptodate);
    EXPECT_NE(entry->icon().cacheKey(), drawn);
}

// The badge is placed from the lower right corner, which the second, non-square size brings out:
// the circle's box starts at (94, 94) in a 128 x 128 picture and at (166, 116) in a 200 x 150 one.
TEST_F(AppButtonTest, BadgeGeometry) {
    const QColor background(30, 60, 200);
    for (const QSize size : {QSize(128, 128), QSize(200, 150)}) {
        SCOPED_TRACE(size.width());
        auto* entry = new Tappbutton(&panel, at_unknown, "M", solidPicture(background, size), &states);
        list.Add(entry);
        entry->setAppstate(as_notinstalled);
        const QImage glyph = entry->glyph();
        const QImage icon = entry->Icon().toImage();
        const int W = size.width(), H = size.height();
        const int left = W - 34, top = H - 34; // the 26-pixel circle, 8 in from the edges

        EXPECT_EQ(icon.pixelColor(W - 20, H - 20), background)
            << "the module picture itself is never drawn on";
        EXPECT_EQ(glyph.pixelColor(W - 1, H - 1), background);
        EXPECT_EQ(glyph.pixelColor(left + 13, top - 1), background);
        EXPECT_LT(qGray(glyph.pixel(left + 13, top)), 100) << "black outline at the top";
        EXPECT_LT(qGray(glyph.pixel(left + 13, top + 25)), 100) << "and at the bottom";
        EXPECT_EQ(glyph.pixelColor(left + 2, top + 13), QColor(Qt::white)) << "white disc";
        // The 18-pixel state picture covers the offsets 4 to 21 within the circle's box, since 4 +
        // 18 - 1 = 21. Both corners must be red, and offset 23 is white again between the picture
        // and the outline.
        EXPECT_EQ(glyph.pixelColor(left + 4, top + 4), QColor(Qt::red))
            << "state picture at the corner + (4, 4)";
        EXPECT_EQ(glyph.pixelColor(left + 21, top + 21), QColor(Qt::red));
        EXPECT_EQ(glyph.pixelColor(left + 23, top + 13), QColor(Qt::white));
        // The label: white from its left end to the circle, with red text, centred on the circle.
        EXPECT_EQ(glyph.pixelColor(left - 1, top + 13), QColor(Qt::white));
        int red = 0, firstWhite = -1;
        // The background is blue, so the first white pixel on the circle's middle row is the left
        // end of the label. The rows of the label are then searched from that column on.
        for (int x = 0; x < left; ++x) {
            const QColor c = glyph.pixelColor(x, top + 13);
            if (c == QColor(Qt::white) && firstWhite < 0)
                firstWhite = x;
        }
        for (int y = top; y < top + 26; ++y) {
            for (int x = qMax(0, firstWhite); x < left; ++x) {
                const QColor c = glyph.pixelColor(x, y);
                red += (c.red() > 150 && c.green() < 120 && c.blue() < 120) ? 1 : 0;
            }
        }
        EXPECT_GT(red, 10) << "state text in red";
        EXPECT_GT(firstWhite, 0);
        EXPECT_EQ(glyph.pixelColor(firstWhite - 1, top + 13), background);
        EXPECT_EQ(entry->size().width(), W + 16);
    }
}

TEST_F(AppButtonTest, BadgeLabelBoxInTheBadgeFont) {
    const QColor background(30, 60, 200);
    Tappbutton* entry = make("M", at_unknown, background);
    QFont badgeFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    badgeFont.setPointSize(8);
    // Text widths depend on the resolution of the device, so the metrics are taken for a pixmap of
    // the picture's size and not for the screen.
    const QPixmap device(128, 128);
    const QFontMetrics metrics(badgeFont, &device);
    // A new entry is undetermined and has no badge yet: that state comes last, as a change.
    for (const Tappstate state :
         {as_uptodate, as_outofdate, as_installed, as_notinstalled, as_unavailable, as_undetermined}) {
        SCOPED_TRACE(state);
        entry->setAppstate(state);
        const QImage glyph = entry->glyph();
        const QString caption = QString::fromUtf16(StateCaptions[state]);
        // With a text height of 14, for example, the label's top is 94 + (26 - 14) / 2 = 100 and
        // its last row 113. Its last column is 93, right beside the circle's box, which is why
        // nothing is tested to the right of it.
        const int width = metrics.horizontalAdvance(caption), height = metrics.height();
        // The circle's box is (94, 94) to (120, 120); the label ends at its left edge, centred on it.
        const QRect label(94 - width, 94 + (26 - height) / 2, width, height);
        const QColor white(Qt::white);
        // The two blanks at each end keep the label's corner columns free of text.
        for (const QPoint inside : {label.topLeft(), label.bottomLeft(), label.topRight(),
                                    label.bottomRight(), label.topLeft() + QPoint(1, height / 2)})
            EXPECT_EQ(glyph.pixelColor(inside), white) << inside.x() << "," << inside.y();
        for (const QPoint outside : {label.topLeft() - QPoint(1, 0), label.bottomLeft() - QPoint(1, 0),
                                     label.topLeft() - QPoint(0, 1), label.bottomLeft() + QPoint(0, 1),
                                     label.topRight() - QPoint(0, 1), label.bottomRight() + QPoint(0, 1)})
            EXPECT_EQ(glyph.pixelColor(outside), background) << outside.x() << "," << outside.y();
    }
}

// A picture smaller than a module's 128 x 128 (a list may bring one) is centred in that room, so that the
// badge and its label stand whole where a full-size picture has them; the room around it is transparent.
TEST_F(AppButtonTest, ASmallPictureHasItsBadgeWhole) {
    const QColor background(30, 60, 200);
    // A picture of 96 x 80 leaves (128 - 96) / 2 = 16 columns and (128 - 80) / 2 = 24 rows on each
    // side, so it covers x from 16 to 111 and y from 24 to 103.
    QImage small(96, 80, QImage::Format_RGB32);
    small.fill(background);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(small.save(&buffer, "JPG", 100));
    Tappbutton* entry = make("M");
    ASSERT_TRUE(entry->SetDownloadedIcon(jpeg));
    EXPECT_EQ(entry->jpegData(), jpeg) << "stored as it came";

    QFont badgeFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    badgeFont.setPointSize(8);
    const QPixmap device(128, 128);
    const QFontMetrics metrics(badgeFont, &device);
    // JPEG coding can shift colours a little even at quality 100, so pixels of the picture are
    // compared with a margin of 7 in each channel. Badge pixels are painted after decoding and are
    // compared exactly.
    const auto near = [](QColor a, QColor b) {
        return qAbs(a.red() - b.red()) < 8 && qAbs(a.green() - b.green()) < 8 &&
               qAbs(a.blue() - b.blue()) < 8;
    };
    for (const Tappstate state : {as_notinstalled, as_unavailable, as_outofdate}) {
        SCOPED_TRACE(state);
        entry->setAppstate(state);
        const QImage glyph = entry->glyph();
        ASSERT_EQ(glyph.size(), QSize(128, 128));
        // The colour of the bottom-left pixel is the one icon() shows as transparent, so the room
        // around the picture is recognised by being equal to it.
        const QColor transparent = glyph.pixelColor(0, 127);
        EXPECT_EQ(glyph.pixelColor(5, 5), transparent) << "room above and left of the picture";
        EXPECT_TRUE(near(glyph.pixelColor(16 + 3, 24 + 3), background)) << "the picture from (16, 24)";
        EXPECT_TRUE(near(glyph.pixelColor(16 + 92, 24 + 60), background)) << "to (112, 104)";
        EXPECT_EQ(glyph.pixelColor(113, 60), transparent);

        EXPECT_LT(qGray(glyph.pixel(107, 94)), 100) << "outline of the circle at (94, 94)-(120, 120)";
        EXPECT_LT(qGray(glyph.pixel(107, 119)), 100);
        EXPECT_EQ(glyph.pixelColor(96, 107), QColor(Qt::white)) << "white disc";
        const QString caption = QString::fromUtf16(StateCaptions[state]);
        const int width = metrics.horizontalAdvance(caption), height = metrics.height();
        const QRect label(94 - width, 94 + (26 - height) / 2, width, height);
        // A left edge of at least 1 also keeps the points one column further left, read below,
        // inside the image.
        ASSERT_GE(label.left(), 1) << "the label fits";
        for (const QPoint inside : {label.topLeft(), label.bottomLeft(), label.topRight(),
                                    label.bottomRight(), label.topLeft() + QPoint(1, height / 2)})
            EXPECT_EQ(glyph.pixelColor(inside), QColor(Qt::white)) << inside.x() << "," << inside.y();
        // Depending on the width of the caption, the picture or the empty room may lie beside the
        // label, so the test only rules out white.
        for (const QPoint outside : {label.topLeft() - QPoint(1, 0), label.bottomLeft() - QPoint(1, 0)})
            EXPECT_NE(glyph.pixelColor(outside), QColor(Qt::white)) << outside.x() << "," << outside.y();
        int text = 0;
        for (int y = label.top(); y <= label.bottom(); ++y) {
            for (int x = label.left(); x <= label.right(); ++x)
                text += glyph.pixelColor(x, y) != QColor(Qt::white) ? 1 : 0;
        }
        EXPECT_GT(text, 10) << "the caption is drawn in the label";
    }
}

TEST_F(AppButtonTest, ShownPictureIsTransparentInItsBottomLeftColour) {
    const QColor tile(30, 60, 200);
    QPixmap picture = solidPicture(tile);
    {
        QPainter painter(&picture);
        painter.fillRect(10, 10, 20, 20, Qt::yellow);
    }
    // In the first case the bottom-left pixel is tile blue, so (64, 5) vanishes while the yellow
    // square from (10, 10) to (29, 29) stays. In the second the marker puts yellow into that
    // corner, so the picture's own pixel at (100, 5) stays. The point (-1, -1) means that no
    // second transparent pixel is checked.
    const struct {
        const char* what;
        QPixmap picture;
        QByteArray jpeg;
        QPoint transparent; // besides the bottom-left pixel
        QPoint opaque;
    } cases[] = {
        {"built-in picture: its own frame colour", picture, {}, QPoint(64, 5), QPoint(15, 15)},
        // The marker makes yellow the transparent colour; the decoded tile itself stays.
        {"downloaded picture: the yellow marker", solidPicture(tile),
         readFile(testData("jpeg/baseline_200x150.jpg")), QPoint(-1, -1), QPoint(100, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* entry = new Tappbutton(&panel, at_unknown, "M", c.picture, &states);
        list.Add(entry);
        // The state is set before the download, so SetDownloadedIcon itself has to paint the badge
        // onto the new picture.
        entry->setAppstate(as_notinstalled);
        if (!c.jpeg.isEmpty()) {
            ASSERT_TRUE(entry->SetDownloadedIcon(c.jpeg));
        }
        const QSize size = entry->glyph().size();
        const QImage shown = entry->icon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(shown.size(), size);
        EXPECT_EQ(qAlpha(shown.pixel(0, size.height() - 1)), 0);
        if (c.transparent.x() >= 0) {
            EXPECT_EQ(qAlpha(shown.pixel(c.transparent)), 0);
        }
        EXPECT_EQ(qAlpha(shown.pixel(c.opaque)), 255);
        EXPECT_EQ(qAlpha(shown.pixel(size.width() - 35, size.height() - 21)), 255) << "the white badge";
        const QImage glyph = entry->glyph();
        const QRgb key = glyph.pixel(0, size.height() - 1);
        // Counts disagreement both ways: a pixel of the key colour that stays visible, and a pixel
        // of another colour that disappears.
        int wrong = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x)
                wrong += (qAlpha(shown.pixel(x, y)) == 0) != (glyph.pixel(x, y) == key) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0) << "exactly the pixels of the bottom-left colour are transparent";
    }
}

// A refused download must leave no trace: the picture, the painted glyph, the flag and the stored
// bytes stay as they were, and an error text is given. A PNG is refused as well, although it is a
// picture.
TEST_F(AppButtonTest, DownloadedPicture) {
    Tappbutton* entry = make("M");
    entry->setAppstate(as_uptodate);
    const QByteArray baseline = readFile(testData("jpeg/baseline_200x150.jpg"));
    ASSERT_FALSE(baseline.isEmpty());

    const QString failures[] = {"jpeg/truncated.jpg", "jpeg/garbage.bin", "jpeg/picture_64x64.png"};
    // Both keys are taken after the state change above, whose own redraw would otherwise alter the
    // glyph's key.
    const qint64 icon = entry->Icon().cacheKey();
    const qint64 glyph = entry->icon().cacheKey();
    for (const QString& name : failures) {
        QString error;
        EXPECT_FALSE(entry->SetDownloadedIcon(readFile(testData(name)), &error)) << name.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(entry->Icon().cacheKey(), icon);
        EXPECT_EQ(entry->icon().cacheKey(), glyph);
        EXPECT_FALSE(entry->IconDownloaded());
        EXPECT_TRUE(entry->jpegData().isEmpty());
    }

    ASSERT_TRUE(entry->SetDownloadedIcon(baseline));
    EXPECT_TRUE(entry->IconDownloaded());
    EXPECT_EQ(entry->jpegData(), baseline) << "kept byte for byte";
    EXPECT_EQ(entry->Icon().size(), QSize(200, 150));
    EXPECT_EQ(entry->Icon().toImage().pixelColor(0, 149), QColor(255, 255, 0)) << "marker pixel";
    // The button keeps the width it got from its first picture, 128 + 16 = 144, although the
    // download is 200 pixels wide.
    EXPECT_EQ(entry->size().width(), 144);

    for (const char* name :
         {"jpeg/progressive_64x64.jpg", "jpeg/grey_64x64.jpg", "jpeg/cmyk_adobe_64x64.jpg"})
        EXPECT_TRUE(entry->SetDownloadedIcon(readFile(testData(name)))) << name;
}

// IndexOf returns the entry itself or null, not a number. It compares whole names and folds only
// the letters A to Z, so É and é stay different and "Orbit" alone finds nothing.
TEST_F(AppButtonTest, ListFindsTheFirstEntryIgnoringAsciiCase) {
    Tappbutton* first = make("Orbit Converter");
    make("ORBIT converter");
    make(QString::fromUtf16(u"\u00c9clair"));
    EXPECT_EQ(list.IndexOf("orbit CONVERTER"), first);
    EXPECT_EQ(list.IndexOf(QString::fromUtf16(u"\u00e9clair")), nullptr);
    EXPECT_EQ(list.IndexOf("Orbit"), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
    EXPECT_EQ(list.GetItem(list.Count()), nullptr);
    EXPECT_EQ(list.GetItem(0), first);
    // SetItem replaces and does not append: at index Count() the list stays at three entries,
    // while at index 0 the new entry takes the old one's place.
    list.SetItem(list.Count(), new Tappbutton(&panel, at_unknown, "X", solidPicture(Qt::red), &states));
    EXPECT_EQ(list.Count(), 3);
    list.SetItem(0, new Tappbutton(&panel, at_unknown, "Y", solidPicture(Qt::red), &states));
    EXPECT_EQ(list.GetItem(0)->appname(), "Y");
}

// At a ratio of 2, 256 device pixels make 128 logical ones, so the button has the same size as
// with an ordinary picture. The glyph keeps the full 256 pixels, and each coordinate read from it
// is the logical one times 2.
TEST_F(AppButtonTest, HighDensityPicturesKeepTheirLogicalGeometry) {
    QPixmap picture(256, 256);
    picture.fill(QColor(30, 60, 200));
    picture.setDevicePixelRatio(2);
    QList<QPixmap> sharpStates;
    for (const QPixmap& state : states) {
        QPixmap sharp = state.scaled(36, 36);
        sharp.setDevicePixelRatio(2);
        sharpStates.append(sharp);
    }
    auto* entry = new Tappbutton(&panel, at_unknown, "M", picture, &sharpStates);
    list.Add(entry);
    entry->setAppstate(as_notinstalled);
    EXPECT_EQ(entry->iconSize(), QSize(128, 128));
    EXPECT_EQ(entry->width(), 144);
    const QImage glyph = entry->glyph();
    ASSERT_EQ(glyph.size(), QSize(256, 256));
    EXPECT_LT(qGray(glyph.pixel(2 * 107, 2 * 94)), 100) << "outline of the circle at (94, 94)-(120, 120)";
    EXPECT_EQ(glyph.pixelColor(2 * 96, 2 * 107), QColor(Qt::white));
    // 98 is 94 + 4, the corner of the state picture; the added 1 picks the second device pixel
    // within that logical pixel.
    EXPECT_EQ(glyph.pixelColor(2 * 98 + 1, 2 * 98 + 1), QColor(Qt::red)) << "state picture at full density";
}
