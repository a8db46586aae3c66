/*
 * Pins the constant tables that describe the known applications and the install states. KnownApps
 * is indexed by Tapptype, and the state tables by Tappstate, so a row in the wrong place would
 * give one application or state the data of another. Two tests check rules that hold across rows,
 * such as unique names and the blanks around captions; the other two compare each table with a
 * full written copy. A deliberate change to a table therefore has to be made here as well.
 */
#include "model/catalogue.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSet>

#include <gtest/gtest.h>

#include <iterator>

using namespace quorvel;

// Rows and pictures are numbered differently: the hub's picture is 8 and the forge's 0, so a row
// must name its picture instead of relying on its position. Two keys also break the usual pattern:
// the scribe's ends in Two, and Pictomorph's lies outside the Quorvel branch.
TEST(Catalogue, RowsMatchTheirPicturesKeysAndHints) {
    EXPECT_EQ(KnownApps[at_quorvelhub].icon, i_quorvelhub);
    EXPECT_EQ(KnownApps[at_quorvelforge].icon, i_quorvelforge);
    EXPECT_EQ(int(i_quorvelhub), 8);
    EXPECT_EQ(int(i_quorvelforge), 0);
    EXPECT_EQ(QString::fromUtf16(KnownApps[at_quorvelscribe].registrykey), "Quorvel\\QuorvelScribeTwo\\");
    EXPECT_EQ(QString::fromUtf16(KnownApps[at_pictomorph].registrykey), "Pictomorph\\Settings\\");
    EXPECT_EQ(QString::fromUtf16(KnownApps[at_quorvelupdater].name), QString::fromUtf16(UpdaterAppName));

    // Sets drop duplicates, so a size of 12 after twelve rows proves that no name and no picture
    // is used twice.
    QSet<QString> names;
    QSet<int> icons;
    for (int t = at_quorvelhub; t < at_unknown; ++t) {
        const KnownApp& row = KnownApps[t];
        const QString hint = QString::fromUtf16(row.hint);
        const QString key = QString::fromUtf16(row.registrykey);
        // front() needs a text that is not empty, so each row before at_unknown must have a hint.
        EXPECT_TRUE(hint.front().isLower()) << t;
        EXPECT_TRUE(key.endsWith(u'\\')) << t;
        names.insert(QString::fromUtf16(row.name));
        icons.insert(row.icon);
    }
    EXPECT_EQ(names.size(), 12);
    EXPECT_EQ(icons.size(), 12);
    EXPECT_FALSE(icons.contains(i_none));
    EXPECT_EQ(KnownApps[at_unknown].icon, i_none);
    EXPECT_EQ(QString::fromUtf16(KnownApps[at_unknown].name), "");
}

// Exactly two blanks at each end belong to the caption itself. The badge label is as wide as this
// text, and its tests count on the blanks to keep the corner columns white.
TEST(Catalogue, StateTables) {
    for (int s = 0; s < AppStateCount; ++s) {
        const QString caption = QString::fromUtf16(StateCaptions[s]);
        EXPECT_TRUE(caption.startsWith("  ") && !caption.startsWith("   ")) << s;
        EXPECT_TRUE(caption.endsWith("  ") && !caption.endsWith("   ")) << s;
        // The index picks from a list of StateImageCount pictures, so it has to stay below that
        // count.
        EXPECT_GE(StateImageIndex[s], 0);
        EXPECT_LT(StateImageIndex[s], StateImageCount);
    }
    // 13 characters of text and 2 blanks at each end make 17.
    EXPECT_EQ(QString::fromUtf16(StateCaptions[as_notinstalled]).size(), 17);
    EXPECT_EQ(stateColour(as_uptodate), QColor(0, 128, 0));
    EXPECT_EQ(stateColour(as_outofdate), QColor(255, 0, 0));
    EXPECT_EQ(StateImageIndex[as_uptodate], 4);
    EXPECT_EQ(StateImageIndex[as_outofdate], 3);
    EXPECT_EQ(StateImageIndex[as_unavailable], 2);
}

TEST(Catalogue, EveryRowWhole) {
    const struct {
        Tapptype type;
        embeddedicons icon;
        const char16_t* name;
        const char16_t* key;
        const char16_t* hint;
    } rows[] = {
        {at_quorvelhub, i_quorvelhub, u"Quorvel Hub", u"Quorvel\\QuorvelHub\\",
         u"a central emulator and utility manager for the related programs"},
        {at_quorvelscout, i_quorvelscout, u"Quorvel Scout", u"Quorvel\\QuorvelScout\\",
         u"a file browser for the related files"},
        {at_quorveleasel, i_quorveleasel, u"Quorvel Easel", u"Quorvel\\QuorvelEasel\\",
         u"a graphics editor for screen and picture files"},
        {at_quorvelscribe, i_quorvelscribe, u"Quorvel Scribe", u"Quorvel\\QuorvelScribeTwo\\",
         u"a text editor for program listings and other text files"},
        {at_quorvelslab, i_quorvelslab, u"Quorvel Slab", u"Quorvel\\QuorvelSlab\\",
         u"a file editor that works on data blocks"},
        {at_quorvelglance, i_quorvelglance, u"Quorvel Glance", u"Quorvel\\QuorvelGlance\\",
         u"a picture preview program"},
        {at_quorvelkeepsake, i_quorvelkeepsake, u"Quorvel Keepsake", u"Quorvel\\QuorvelKeepsake\\",
         u"an organiser of your favourite programs and games"},
        {at_quorvelforge, i_quorvelforge, u"Quorvel Forge", u"Quorvel\\QuorvelForge\\",
         u"an assembler and disassembler for the family's applications"},
        {at_glyphwright, i_glyphwright, u"Glyphwright", u"Quorvel\\Glyphwright\\",
         u"an editor that creates and edits fonts"},
        {at_iconwright, i_iconwright, u"Iconwright", u"Quorvel\\Iconwright\\",
         u"an editor that creates and edits icons"},
        {at_pictomorph, i_pictomorph, u"Pictomorph", u"Pictomorph\\Settings\\", u"a picture converter"},
        {at_quorvelupdater, i_quorvelupdater, u"Quorvel Updater", u"Quorvel\\QuorvelUpdater\\",
         u"the updater for the family's applications"},
        {at_unknown, i_none, u"", u"", u""},
    };
    // A row added to the catalogue without its copy here fails at once. The loop then uses each
    // row's type as the index, so the order of this copy does not matter.
    ASSERT_EQ(std::size(rows), KnownApps.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.type));
        const KnownApp& known = KnownApps[row.type];
        EXPECT_EQ(known.icon, row.icon);
        EXPECT_EQ(QString::fromUtf16(known.name), QString::fromUtf16(row.name));
        EXPECT_EQ(QString::fromUtf16(known.registrykey), QString::fromUtf16(row.key));
        EXPECT_EQ(QString::fromUtf16(known.hint), QString::fromUtf16(row.hint));
    }
}

TEST(Catalogue, StateTablesWhole) {
    const QColor windowText = QGuiApplication::palette().color(QPalette::WindowText);
    // The numbers keep red in the lowest byte: 0x0000FF becomes QColor(255, 0, 0). The value for
    // as_undetermined is no fixed colour and resolves to the palette's window text.
    // as_notinstalled and as_unavailable share picture 2 and differ only in their captions.
    const struct {
        Tappstate state;
        const char16_t* caption;
        quint32 colourValue;
        QColor colour;
        int image;
    } rows[] = {
        {as_undetermined, u"  checking...  ", 0xFF000008u, windowText, 0},
        {as_uptodate, u"  up to date  ", 0x008000u, QColor(0, 128, 0), 4},
        {as_outofdate, u"  out of date  ", 0x0000FFu, QColor(255, 0, 0), 3},
        {as_installed, u"  installed  ", 0x008000u, QColor(0, 128, 0), 1},
        {as_notinstalled, u"  not installed  ", 0x0000FFu, QColor(255, 0, 0), 2},
        {as_unavailable, u"  not available  ", 0x0000FFu, QColor(255, 0, 0), 2},
    };
    ASSERT_EQ(std::size(rows), std::size_t(AppStateCount));
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.state));
        EXPECT_EQ(QString::fromUtf16(StateCaptions[row.state]), QString::fromUtf16(row.caption));
        EXPECT_EQ(StateColours[row.state], row.colourValue);
        EXPECT_EQ(stateColour(row.state), row.colour);
        EXPECT_EQ(StateImageIndex[row.state], row.image);
    }
}
