#include "model/catalogue.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace quorvel;

TEST(Catalogue, RowsMatchTheirPicturesKeysAndHints) {
    EXPECT_EQ(KnownApps[at_quorvelhub].icon, i_quorvelhub);
    EXPECT_EQ(KnownApps[at_quorvelforge].icon, i_quorvelforge);
    EXPECT_EQ(int(i_quorvelhub), 8);
    EXPECT_EQ(int(i_quorvelforge), 0);
    EXPECT_EQ(QString::fromUtf16(KnownApps[at_quorvelscribe].registrykey), "Quorvel\\QuorvelScribeTwo\\");
    EXPECT_EQ(QString::fromUtf16(KnownApps[at_pictomorph].registrykey), "Pictomorph\\Settings\\");
    EXPECT_EQ(QString::fromUtf16(KnownApps[at_quorvelupdater].name), QString::fromUtf16(UpdaterAppName));

    QSet<QString> names;
    QSet<int> icons;
    for (int t = at_quorvelhub; t < at_unknown; ++t) {
        const KnownApp& row = KnownApps[t];
        const QString hint = QString::fromUtf16(row.hint);
        const QString key = QString::fromUtf16(row.registrykey);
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

TEST(Catalogue, StateTables) {
    for (int s = 0; s < AppStateCount; ++s) {
        const QString caption = QString::fromUtf16(StateCaptions[s]);
        EXPECT_TRUE(caption.startsWith("  ") && !caption.startsWith("   ")) << s;
        EXPECT_TRUE(caption.endsWith("  ") && !caption.endsWith("   ")) << s;
        EXPECT_GE(StateImageIndex[s], 0);
        EXPECT_LT(StateImageIndex[s], StateImageCount);
    }
    EXPECT_EQ(QString::fromUtf16(StateCaptions[as_notinstalled]).size(), 17);
    EXPECT_EQ(stateColour(as_uptodate), QColor(0, 128, 0));
    EXPECT_EQ(stateColour(as_outofdate), QColor(255, 0, 0));
    EXPECT_EQ(StateImageIndex[as_uptodate], 4);
    EXPECT_EQ(StateImageIndex[as_outofdate], 3);
    EXPECT_EQ(StateImageIndex[as_unavailable], 2);
}
