// Whatever shape a user.reg has, reading it costs memory in proportion to its size: deep and wide keys
// included. Measured as the peak of a process of its own (wine_reg_peak).
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

// The depth counts last as well: depth - 1 copies of part, each followed by a doubled backslash,
// then last. deepKey(3, 2, "b") gives [aa\\aa\\b] and a line break, the doubled backslash being
// the file's spelling of one separator.
QByteArray deepKey(int depth, int partLength, const QByteArray& last) {
    const QByteArray part(partLength, 'a');
    QByteArray line = "[";
    for (int i = 0; i < depth - 1; ++i)
        line += part + "\\\\";
    return line + last + "]\n";
}

TEST(WineRegMemory, GrowsWithTheFileWhateverTheShapeOfItsKeys) {
    const struct {
        const char* name;
        std::function<QByteArray()> body;
        // What the probe must report as its third figure; a refused key counts as none.
        std::size_t keys;
    } cases[] = {
        {"one key 16,000 parts deep: deeper than Windows nests, refused",
         [] { return deepKey(16000, 1, "a") + "\"v\"=\"x\"\n"; }, 0},
        {"40 keys at the deepest, parts as long as Wine allows",
         [] {
             // The 40 keys share their first 511 parts and differ in the last, so each line
             // repeats about 132 kB and the text comes to roughly 5 MB.
             QByteArray text;
             for (int i = 0; i < 40; ++i)
                 text += deepKey(512, 256, QByteArray::number(i)) + "\"v\"=\"x\"\n";
             return text;
         },
         40},
        {"200,000 keys side by side",
         [] {
             QByteArray text;
             for (int i = 0; i < 200000; ++i)
                 text += "[Software\\\\Wide\\\\k" + QByteArray::number(i) + "]\n";
             return text;
         },
         200000},
        {"a part longer than Wine allows: refused", [] { return deepKey(2, 100000, "b"); }, 0},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = "WINE REGISTRY Version 2\n#arch=win64\n\n" + c.body();
        const QString file = dir.filePath(QStringLiteral("user.reg"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
        out.close();
        QProcess probe;
        probe.start(QStringLiteral(QUORVEL_WINE_REG_PEAK), {file});
        ASSERT_TRUE(probe.waitForFinished(120000));
        ASSERT_EQ(probe.exitCode(), 0);
        // simplified() turns line breaks and runs of blanks into single spaces, so the split gives
        // one item per figure.
        const QList<QByteArray> figures = probe.readAllStandardOutput().simplified().split(' ');
        ASSERT_EQ(figures.size(), 3);
        // The first two figures count KiB, hence the factor. The bound below adds a fixed 16 MiB:
        // the 16,000-part key makes a text of about 48 kB, whose 24-fold is little more than 1 MB.
        const qint64 grown = (figures[1].toLongLong() - figures[0].toLongLong()) * 1024;
        EXPECT_EQ(figures[2].toULongLong(), c.keys);
        // The text itself, its keys as UTF-16 and the lookup tree: a small multiple, never a square.
        EXPECT_LT(grown, 24 * text.size() + (qint64(16) << 20)) << grown << " bytes for " << text.size();
        std::printf("[ measured ] %s: %lld KiB for %lld KiB\n", c.name, grown / 1024,
                    qint64(text.size()) / 1024);
    }
}

} // namespace
