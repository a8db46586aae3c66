/*
 * These tests check, mostly pixel by pixel, what a Tappbutton shows for its ModuleRecord, without
 * a main window. A test makes a record and its button, changes the record, and expects the
 * button's texts, visibility and picture to have followed by the next line, with no event loop in
 * between. Two pictures are read: glyph() is the composed image with the badge, and icon() is what
 * is shown, where the colour of the glyph's bottom-left pixel has become transparent. Most
 * pictures are a single colour, so that each drawn part stands out at a known coordinate. Badge
 * positions are counted from the right and bottom edges.
 */
#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "test_support.h"
#include "ui/appbutton.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;
using namespace quorvel::test;

namespace {

QPixmap solidPicture(QColor colour, QSize size = QSize(128, 128)) {
    QPixmap pixmap(size);
    pixmap.fill(colour);
    return pixmap;
}

// The position in the list decides which state a picture stands for: the third, red, is the one
// the geometry tests expect for as_notinstalled. At 18 x 18 a picture leaves 4 pixels on each side
// inside the 26-pixel circle.
QList<QPixmap> statePictures() {
    const QColor colours[] = {Qt::gray, Qt::green, Qt::red, Qt::darkGreen, Qt::darkCyan};
    QList<QPixmap> list;
    for (const QColor& colour : colours)
        list.append(solidPicture(colour, QSize(18, 18)));
    return list;
}

class AppButtonTest : public ::testing::Test {
protected:
    QWidget panel;
    // Buttons are given the address of this list, so it has to be there as long as they are.
    // Members are destroyed in reverse order: the records go first with their buttons, then these
    // pictures, then the panel.
    QList<QPixmap> states = statePictures();
    Tappbuttonlist list; // after the panel: the records go first, and their buttons with them

    Tappbutton* make(const QString& name, Tapptype type = at_unknown, QColor colour = QColor(30, 60, 200)) {
        return make(name, solidPicture(colour), type, &states);
    }
    // The list takes ownership of the record, and the button is made on the panel with a reference
    // to that record. The pointer returned is therefore good only while the record stays in the
    // list. Without pictures of its own a call uses the fixture's.
    Tappbutton* make(const QString& name, const QPixmap& picture, Tapptype type = at_unknown,
                     const QList<QPixmap>* stateImages = nullptr) {
        ModuleRecord* record =
            list.GetItem(list.Add(std::make_unique<ModuleRecord>(type, name, picture.toImage())));
        return new Tappbutton(&panel, *record, stateImages ? stateImages : &states);
    }
};

} // namespace

// Everything the button shows besides its glyph comes from its record, and follows each change of it.
TEST_F(AppButtonTest, FollowsItsRecord) {
    Tappbutton* entry = make("Quorvel Hub", at_quorvelhub);
    ModuleRecord& record = entry->record();
    record.setHint("The hub");
    EXPECT_EQ(entry->text(), "Quorvel Hub");
    EXPECT_EQ(entry->accessibleName(), "Quorvel Hub");
    EXPECT_FALSE(entry->isHidden());
    // The steps build on one another: the second changes only the known version, so the state is
    // still "not installed" and the description gains its second half. Trailing zeros of a version
    // are dropped, so 2, 1, 0, 0 reads "2.1" and 1, 0, 0, 0 reads "1".
    const struct {
        const char* what;
        std::function<void()> act;
        QString description;
    } steps[] = {
        {"a state", [&] { record.setAppstate(as_notinstalled); }, "not installed"},
        {"a known version",
         [&] {
             record.setsettings("dl/hub.exe", "Quorvel\\QuorvelHub\\", Tversion{2, 1, 0, 0});
         },
         "not installed: available 2.1"},
        {"an installed version",
         [&] {
             record.setVersion(Tversion{1, 0, 0, 0});
             record.setAppstate(as_outofdate);
         },
         "out of date: installed 1, available 2.1"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(entry->accessibleDescription(), step.description);
        EXPECT_EQ(entry->toolTip(), "The hub\n" + step.description);
        EXPECT_EQ(entry->toolTip(), record.toolTip());
    }
    // The reason goes into the tooltip as a third line, after the hint and the description.
    record.setWithheld("withheld");
    EXPECT_EQ(entry->toolTip(), "The hub\nout of date: installed 1, available 2.1\nwithheld");
    record.setHidden(true);
    EXPECT_TRUE(entry->isHidden()) << "on the ignore list";
    record.setHidden(false);
    EXPECT_FALSE(entry->isHidden());

    // A QPointer turns null when its object is destroyed, so the check needs no access to the
    // deleted button. It has to be null straight after SetItem(), as no event loop runs that could
    // carry out a deferred deletion. From then on entry and record must not be used.
    QPointer<Tappbutton> button = entry;
    list.SetItem(0, std::make_unique<ModuleRecord>(at_unknown, "Other", QImage()));
    EXPECT_TRUE(button.isNull()) << "a button goes with its record";
}

TEST_F(AppButtonTest, SettingTheSameStateDoesNotRedraw) {
    Tappbutton* entry = make("M");
    entry->record().setAppstate(as_notinstalled);
    // The cache key changes when the icon is replaced, so an equal key means that nothing was
    // redrawn, which comparing pixels could not tell.
    const qint64 drawn = entry->icon().cacheKey();
    entry->record().setAppstate(as_notinstalled);
    EXPECT_EQ(entry->icon().cacheKey(), drawn);
    entry->UpdateIcon();
    EXPECT_EQ(entry->icon().cacheKey(), drawn) << "nothing new to draw";
    entry->record().setWithheld("withheld");
    EXPECT_EQ(entry->icon().cacheKey(), drawn) << "a change the badge does not show";
    // The counter-check: a state that differs does change the key, so the equalities above say
    // something.
    entry->record().setAppstate(as_uptodate);
    EXPECT_NE(entry->icon().cacheKey(), drawn);
}

TEST_F(AppButtonTest, BadgeGeometry) {
    const QColor background(30, 60, 200);
    // The second size is not square, so that width and height mixed up in the badge's position
    // would show.
    for (const QSize size : {QSize(128, 128), QSize(200, 150)}) {
        SCOPED_TRACE(size.width());
        Tappbutton* entry = make("M", solidPicture(background, size));
        entry->record().setAppstate(as_notinstalled);
        const QImage glyph = entry->glyph();
        const QImage& icon = entry->record().Icon();
        const int W = size.width(), H = size.height();
        // The circle's 26 pixels and the margin of 8 make 34: the box starts at (94, 94) in a 128
        // x 128 picture and at (166, 116) in one of 200 x 150.
        const int left = W - 34, top = H - 34; // the 26-pixel circle, 8 in from the edges

        // This point lies inside the circle, so it would have changed colour had the badge been
        // painted on the record's own picture.
        EXPECT_EQ(icon.pixelColor(W - 20, H - 20), background)
            << "the module picture itself is never drawn on";
        EXPECT_EQ(glyph.pixelColor(W - 1, H - 1), background);
        EXPECT_EQ(glyph.pixelColor(left + 13, top - 1), background);
        EXPECT_LT(qGray(glyph.pixel(left + 13, top)), 100) << "black outline at the top";
        EXPECT_LT(qGray(glyph.pixel(left + 13, top + 25)), 100) << "and at the bottom";
        EXPECT_EQ(glyph.pixelColor(left + 2, top + 13), QColor(Qt::white)) << "white disc";
        EXPECT_EQ(glyph.pixelColor(left + 4, top + 4), QColor(Qt::red))
            << "state picture at the corner + (4, 4)";
        // The state picture covers offsets 4 to 21 (4 + 18 - 1), so 21 is its last pixel, and at
        // 23 the white disc shows again.
        EXPECT_EQ(glyph.pixelColor(left + 21, top + 21), QColor(Qt::red));
        EXPECT_EQ(glyph.pixelColor(left + 23, top + 13), QColor(Qt::white));
        // The label: white from its left end to the circle, with red text, centred on the circle.
        EXPECT_EQ(glyph.pixelColor(left - 1, top + 13), QColor(Qt::white));
        int red = 0, firstWhite = -1;
        // Along the middle row of the circle, the first white pixel from the left is the label's
        // left end, as the picture itself has no white.
        for (int x = 0; x < left; ++x) {
            const QColor c = glyph.pixelColor(x, top + 13);
            if (c == QColor(Qt::white) && firstWhite < 0)
                firstWhite = x;
        }
        for (int y = top; y < top + 26; ++y) {
            // The lower bound of 0 keeps the scan inside the image when no white was found.
            for (int x = qMax(0, firstWhite); x < left; ++x) {
                const QColor c = glyph.pixelColor(x, y);
                // The limits are wide because smoothed letter edges blend red with white. The blue
                // background cannot pass: its red is 30 and its blue 200.
                red += (c.red() > 150 && c.green() < 120 && c.blue() < 120) ? 1 : 0;
            }
        }
        EXPECT_GT(red, 10) << "state text in red";
        EXPECT_GT(firstWhite, 0);
        EXPECT_EQ(glyph.pixelColor(firstWhite - 1, top + 13), background);
        // The button is 16 wider than the picture it was made with: 144 for 128 and 216 for 200.
        EXPECT_EQ(entry->size().width(), W + 16);
    }
}

TEST_F(AppButtonTest, BadgeLabelBoxInTheBadgeFont) {
    const QColor background(30, 60, 200);
    Tappbutton* entry = make("M", at_unknown, background);
    QFont badgeFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    badgeFont.setPointSize(8);
    const QPixmap device(128, 128);
    // A point size becomes pixels through the resolution of the device painted on, so the metrics
    // are taken for a pixmap like the glyph and not for the screen.
    const QFontMetrics metrics(badgeFont, &device);
    // A new entry is undetermined and has no badge yet: that state comes last, as a change.
    for (const Tappstate state :
         {as_uptodate, as_outofdate, as_installed, as_notinstalled, as_unavailable, as_undetermined}) {
        SCOPED_TRACE(state);
        entry->record().setAppstate(state);
        const QImage glyph = entry->glyph();
        const QString caption = QString::fromUtf16(StateCaptions[state]);
        const int width = metrics.horizontalAdvance(caption), height = metrics.height();
        // The circle's box is (94, 94) to (120, 120); the label ends at its left edge, centred on it.
        const QRect label(94 - width, 94 + (26 - height) / 2, width, height);
        const QColor white(Qt::white);
        // The two blanks at each end keep the label's corner columns free of text.
        for (const QPoint inside : {label.topLeft(), label.bottomLeft(), label.topRight(),
                                    label.bottomRight(), label.topLeft() + QPoint(1, height / 2)})
            EXPECT_EQ(glyph.pixelColor(inside), white) << inside.x() << "," << inside.y();
        // One pixel beyond the left, upper and lower edges the picture must be untouched, which
        // fixes the label's size exactly. The right side is left out because the circle's box
        // begins there.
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
    // Centring puts this picture at ((128 - 96) / 2, (128 - 80) / 2), that is (16, 24). It goes in
    // as JPEG data, the way a downloaded picture does.
    QImage small(96, 80, QImage::Format_RGB32);
    small.fill(background);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(small.save(&buffer, "JPG", 100));
    Tappbutton* entry = make("M");
    ASSERT_TRUE(entry->record().SetDownloadedIcon(jpeg));
    EXPECT_EQ(entry->record().jpegData(), jpeg) << "stored as it came";

    QFont badgeFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    badgeFont.setPointSize(8);
    const QPixmap device(128, 128);
    const QFontMetrics metrics(badgeFont, &device);
    // JPEG is lossy even at quality 100, so the picture's colour is compared with a tolerance of
    // less than 8 in each channel. What is drawn afterwards, such as the white disc, is still
    // compared exactly.
    const auto near = [](QColor a, QColor b) {
        return qAbs(a.red() - b.red()) < 8 && qAbs(a.green() - b.green()) < 8 &&
               qAbs(a.blue() - b.blue()) < 8;
    };
    for (const Tappstate state : {as_notinstalled, as_unavailable, as_outofdate}) {
        SCOPED_TRACE(state);
        entry->record().setAppstate(state);
        const QImage glyph = entry->glyph();
        ASSERT_EQ(glyph.size(), QSize(128, 128));
        // The room's filling colour is read from the corner, which the picture does not reach, and
        // not assumed. The same bottom-left pixel decides what becomes transparent in the shown
        // icon.
        const QColor transparent = glyph.pixelColor(0, 127);
        EXPECT_EQ(glyph.pixelColor(5, 5), transparent) << "room above and left of the picture";
        EXPECT_TRUE(near(glyph.pixelColor(16 + 3, 24 + 3), background)) << "the picture from (16, 24)";
        // The point (108, 84) is near the picture's right edge but still above the badge, which
        // starts at row 94.
        EXPECT_TRUE(near(glyph.pixelColor(16 + 92, 24 + 60), background)) << "to (112, 104)";
        EXPECT_EQ(glyph.pixelColor(113, 60), transparent);

        EXPECT_LT(qGray(glyph.pixel(107, 94)), 100) << "outline of the circle at (94, 94)-(120, 120)";
        EXPECT_LT(qGray(glyph.pixel(107, 119)), 100);
        EXPECT_EQ(glyph.pixelColor(96, 107), QColor(Qt::white)) << "white disc";
        const QString caption = QString::fromUtf16(StateCaptions[state]);
        const int width = metrics.horizontalAdvance(caption), height = metrics.height();
        const QRect label(94 - width, 94 + (26 - height) / 2, width, height);
        // Column 0 has to stay free, since the check to the left of the label reads one pixel
        // beyond it.
        ASSERT_GE(label.left(), 1) << "the label fits";
        for (const QPoint inside : {label.topLeft(), label.bottomLeft(), label.topRight(),
                                    label.bottomRight(), label.topLeft() + QPoint(1, height / 2)})
            EXPECT_EQ(glyph.pixelColor(inside), QColor(Qt::white)) << inside.x() << "," << inside.y();
        // The label can span the picture's lower edge at row 104, so its neighbours are either
        // picture or empty room. The check can only ask that they are not white.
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

// A deliberate departure, for every shape of a picture below 128 in a side: the room is 128 in that side
// (the picture's own size in the other), the picture stands in its middle, and the badge sits 8 pixels in
// from the room's right and bottom edges, not the picture's.
TEST_F(AppButtonTest, APictureBelowTheRoomInEitherSideIsCentredAndTheBadgeKeepsToTheRoom) {
    const QColor background(30, 60, 200);
    // Free space is halved in whole pixels. A width of 64 leaves 32 columns on each side, so (5,
    // 100) is free; 127 gives (128 - 127) / 2 = 0, so the picture starts at 0 and the one free
    // column is 127, on the right.
    const struct {
        const char* what;
        QSize picture;
        QSize room;
        QPoint uncovered; // a pixel of the room the picture leaves free
    } cases[] = {
        {"narrower only", QSize(64, 200), QSize(128, 200), QPoint(5, 100)},
        {"lower only", QSize(200, 64), QSize(200, 128), QPoint(100, 5)},
        {"a single pixel", QSize(1, 1), QSize(128, 128), QPoint(5, 5)},
        {"one short in each side", QSize(127, 127), QSize(128, 128), QPoint(127, 5)},
    };
    const auto near = [](QColor a, QColor b) {
        return qAbs(a.red() - b.red()) < 8 && qAbs(a.green() - b.green()) < 8 &&
               qAbs(a.blue() - b.blue()) < 8;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QImage picture(c.picture, QImage::Format_RGB32);
        picture.fill(background);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "JPG", 100));
        Tappbutton* entry = make(c.what);
        ASSERT_TRUE(entry->record().SetDownloadedIcon(jpeg));
        entry->record().setAppstate(as_outofdate);
        const QImage glyph = entry->glyph();
        ASSERT_EQ(glyph.size(), c.room);
        const int w = c.room.width(), h = c.room.height();
        // In each case this corner is free of the picture; for 127 x 127 that is because row 127
        // is the spare one.
        const QColor transparent = glyph.pixelColor(0, h - 1);
        EXPECT_EQ(glyph.pixelColor(c.uncovered), transparent);
        // The offset in the room plus half the picture: for the single pixel 63 + 0, which is the
        // only spot where it can be seen.
        const QPoint middle((w - c.picture.width()) / 2 + c.picture.width() / 2,
                            (h - c.picture.height()) / 2 + c.picture.height() / 2);
        EXPECT_TRUE(near(glyph.pixelColor(middle), background)) << "the picture in the room's middle";
        // The circle's box runs from (w - 34, h - 34) to (w - 8, h - 8).
        EXPECT_LT(qGray(glyph.pixel(w - 21, h - 34)), 100) << "the circle's top";
        EXPECT_LT(qGray(glyph.pixel(w - 21, h - 9)), 100) << "the circle's bottom";
        EXPECT_EQ(glyph.pixelColor(w - 32, h - 21), QColor(Qt::white)) << "its white disc";
        EXPECT_NE(glyph.pixelColor(w - 21, h - 8), QColor(Qt::white)) << "nothing of it below the box";
    }
}

TEST_F(AppButtonTest, ShownPictureIsTransparentInItsBottomLeftColour) {
    const QColor tile(30, 60, 200);
    QPixmap picture = solidPicture(tile);
    {
        // The block ends the painter before the pixmap is copied into the cases and read.
        QPainter painter(&picture);
        painter.fillRect(10, 10, 20, 20, Qt::yellow);
    }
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
        Tappbutton* entry = make("M", c.picture);
        entry->record().setAppstate(as_notinstalled);
        // The picture arrives after the state was set, so the redraw has to bring the badge along;
        // it is looked for below, just left of the circle, at (93, 107) in a 128 x 128 glyph.
        if (!c.jpeg.isEmpty()) {
            ASSERT_TRUE(entry->record().SetDownloadedIcon(c.jpeg));
        }
        const QSize size = entry->glyph().size();
        // Asking for exactly the glyph's size avoids scaling, so that both images can be compared
        // pixel by pixel.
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
        int wrong = 0;
        for (int y = 0; y < size.height(); ++y) {
            // Counts both kinds of mismatch: a pixel that is transparent without having the key
            // colour, and one that has it but is still opaque.
            for (int x = 0; x < size.width(); ++x)
                wrong += (qAlpha(shown.pixel(x, y)) == 0) != (glyph.pixel(x, y) == key) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0) << "exactly the pixels of the bottom-left colour are transparent";
    }
}

// A picture that does not decode leaves the glyph as it was; one that does replaces it in a button that
// keeps its size.
TEST_F(AppButtonTest, DownloadedPicture) {
    Tappbutton* entry = make("M");
    entry->record().setAppstate(as_uptodate);
    const qint64 glyph = entry->icon().cacheKey();
    const QString failures[] = {"jpeg/truncated.jpg", "jpeg/garbage.bin", "jpeg/picture_64x64.png"};
    // All failures hit the same button in turn, so each must leave the icon drawn at the start,
    // not merely some valid one.
    for (const QString& name : failures) {
        EXPECT_FALSE(entry->record().SetDownloadedIcon(readFile(testData(name)))) << name.toStdString();
        EXPECT_EQ(entry->icon().cacheKey(), glyph);
    }
    ASSERT_TRUE(entry->record().SetDownloadedIcon(readFile(testData("jpeg/baseline_200x150.jpg"))));
    EXPECT_NE(entry->icon().cacheKey(), glyph);
    EXPECT_EQ(entry->glyph().size(), QSize(200, 150));
    // The width is still 128 + 16 from the picture the button was made with, although the glyph is
    // now 200 wide; a button made with such a picture would be 216.
    EXPECT_EQ(entry->size().width(), 144);
}

TEST_F(AppButtonTest, HighDensityPicturesKeepTheirLogicalGeometry) {
    QPixmap picture(256, 256);
    picture.fill(QColor(30, 60, 200));
    // With a ratio of 2 these 256 pixels count as 128 logical ones, so the button measures the
    // same as with an ordinary picture.
    picture.setDevicePixelRatio(2);
    QList<QPixmap> sharpStates;
    for (const QPixmap& state : states) {
        // Doubled to 36 pixels at ratio 2, a state picture still takes up 18 logical pixels in the
        // circle.
        QPixmap sharp = state.scaled(36, 36);
        sharp.setDevicePixelRatio(2);
        sharpStates.append(sharp);
    }
    Tappbutton* entry = make("M", picture, at_unknown, &sharpStates);
    entry->record().setAppstate(as_notinstalled);
    EXPECT_EQ(entry->iconSize(), QSize(128, 128));
    EXPECT_EQ(entry->width(), 144);
    const QImage glyph = entry->glyph();
    ASSERT_EQ(glyph.size(), QSize(256, 256));
    // The image is addressed in device pixels, so the logical positions are doubled: the top of
    // the outline at (107, 94) is found at (214, 188).
    EXPECT_LT(qGray(glyph.pixel(2 * 107, 2 * 94)), 100) << "outline of the circle at (94, 94)-(120, 120)";
    EXPECT_EQ(glyph.pixelColor(2 * 96, 2 * 107), QColor(Qt::white));
    // The state picture starts at the circle's corner plus 4, at 98 logical or 196 in device
    // pixels; 197 is the second pixel of its corner.
    EXPECT_EQ(glyph.pixelColor(2 * 98 + 1, 2 * 98 + 1), QColor(Qt::red)) << "state picture at full density";
}
