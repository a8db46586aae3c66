/*
 * Pins down how four-part versions are read from text, written back and ordered. The parser has no
 * failure result: text it cannot use simply leaves parts at zero. It also takes a narrower range
 * than the printer, so the round trip covers parts up to 99 only.
 */
#include "model/version.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {
Tversion V(quint16 a, quint16 b = 0, quint16 c = 0, quint16 d = 0) {
    return Tversion{a, b, c, d};
}
} // namespace

TEST(Version, StrToVersion) {
    // Parts are read from the left until one is not a number from 0 to 99; those before it stay
    // and the rest are zero, so 1.100.3 gives 1. A fifth part voids the whole text instead.
    // Leading blanks, a plus sign and hex prefixes are accepted: $A.x1f.0x0B gives 10.31.11.
    const struct {
        QString text;
        Tversion version;
    } cases[] = {
        {"", V(0)},
        {"7", V(7)},
        {"1.2.3.4", V(1, 2, 3, 4)},
        {"99.99.99.99", V(99, 99, 99, 99)},
        {"1.2.3.4.5", V(0)},
        {"1.2.", V(1, 2)},
        {"1.100", V(1)},
        {"1.100.3", V(1)},
        {"1..3", V(1)},
        {"-1.2", V(0)},
        {"1 .2", V(0)},
        {"a.2", V(0)},
        {" 5.+6", V(5, 6)},
        {"$A.x1f.0x0B", V(10, 31, 11)},
        {"0x", V(0)},
        {"-0.3", V(0, 3)},
        {"4294967296.1", V(0)},
        {"1.2\t", V(1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToVersion(c.text), c.version) << c.text.toStdString();
}

TEST(Version, VersionToStrDropsOnlyTrailingZeros) {
    const struct {
        Tversion version;
        const char* text;
    } cases[] = {
        {V(0), "0"},
        {V(1), "1"},
        {V(1, 2), "1.2"},
        {V(1, 0, 3), "1.0.3"},
        {V(1, 0, 0, 4), "1.0.0.4"},
        {V(1, 2, 3, 4), "1.2.3.4"},
        {V(2015, 1), "2015.1"},
        {V(65535, 65535, 65535, 65535), "65535.65535.65535.65535"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionToStr(c.version), QString::fromLatin1(c.text));
}

TEST(Version, TextRoundTripForEveryPartValue) {
    for (quint16 p = 0; p <= 99; ++p) {
        // The first form has zeros between two set parts, which must survive printing; for p = 0
        // the whole version prints as a single 0.
        for (const Tversion v : {V(p, 0, 0, p), V(1, p), V(p, p, p, p), V(0, 0, p)})
            EXPECT_EQ(StrToVersion(VersionToStr(v)), v);
    }
}

TEST(Version, Ordering) {
    EXPECT_FALSE(VersionLess(V(1, 2, 3, 4), V(1, 2, 3, 4)));
    EXPECT_TRUE(VersionLess(V(1, 9, 9, 9), V(2)));
    EXPECT_FALSE(VersionLess(V(2), V(1, 9, 9, 9)));
    EXPECT_TRUE(VersionLess(V(1, 2), V(1, 10)));
    EXPECT_TRUE(VersionLess(V(1, 2, 3, 4), V(1, 2, 3, 5)));
    // Even the largest second part must not spill over into the first.
    EXPECT_TRUE(VersionLess(V(1, 65535), V(2)));
    EXPECT_FALSE(VersionLess(V(0), NullVersion));
    EXPECT_FALSE(VersionLess(V(0, 0, 0, 1), NullVersion));
    EXPECT_TRUE(VersionIsNull(NullVersion));
    EXPECT_FALSE(VersionIsNull(V(0, 0, 0, 1)));
}

TEST(Version, LessWhenOnlyTheThirdPartDiffers) {
    const struct {
        Tversion a, b;
        bool less;
    } cases[] = {
        {V(1, 2, 3, 9), V(1, 2, 4, 0), true},
        {V(1, 2, 4, 0), V(1, 2, 3, 9), false},
        {V(1, 2, 3), V(1, 2, 10), true},
        {V(1, 2, 10), V(1, 2, 3), false},
        {V(0, 0, 0, 65535), V(0, 0, 1), true},
        {V(0, 0, 1), V(0, 0, 0, 65535), false},
        {V(5, 5, 65534, 7), V(5, 5, 65535, 7), true},
        {V(5, 5, 65535, 7), V(5, 5, 65534, 7), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionLess(c.a, c.b), c.less)
            << VersionToStr(c.a).toStdString() << " < " << VersionToStr(c.b).toStdString();
}
