/*
 * Follows a configuration list from the downloaded bytes to rows the program can use.
 * decodeConfigurationText chooses the encoding and cuts the text into lines; readConfiguration
 * looks for the header among them, maps its words to columns and reads rows until a line does not
 * fit the table. A list without a usable header, or one beyond the size bounds, gives a table that
 * is not valid. The helpers underneath, such as ColumnTypeOf and readRollout, are also tested
 * alone, and the demo list is checked against its files.
 */
#include "model/config_list.h"

#include "model/catalogue.h"
#include "model/jpeg_image.h"

#include "test_support.h"

#include <QCryptographicHash>

#include <algorithm>

#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::test::readFile;
using quorvel::test::testData;

namespace {

QStringList L(std::initializer_list<const char16_t*> lines) {
    QStringList result;
    for (const char16_t* line : lines)
        result.append(QString::fromUtf16(line));
    return result;
}

// The size is passed because several bodies contain zero bytes, at which a conversion from a plain
// literal would end.
QByteArray bytes(const char* data, qsizetype size) {
    return QByteArray(data, size);
}

QStringList namesOf(const ConfigTable& table) {
    QStringList names;
    for (const ConfigRow& row : table.rows)
        names.append(row.appname);
    return names;
}

std::string show(const QStringList& lines) {
    return ("[" + lines.join(QStringLiteral("][")) + "]").toStdString();
}

// The outer bars count too: this header has six, and a row must have the same number to belong to
// the table. The uneven blanks in RowB check that cells are trimmed.
const char16_t* const Header = u"| Application: | Version: | Icon file: | Download file: | Registry key: |";
const char16_t* const RowA = u"| Alpha | 1.0 | a.jpg | a.exe | Q\\A\\ |";
const char16_t* const RowB = u"| Beta  | 2.0 | b.jpg | b.exe | Q\\B\\ |";

} // namespace

TEST(ConfigList, DecodesByByteOrderMarkElseWindows1252) {
    // Without a byte order mark the bytes are read as Windows-1252, even when they would make
    // valid UTF-8: C3 A9 then gives two characters. After a UTF-8 mark each broken sequence
    // becomes one U+FFFD and reading goes on, so FF C3 z ends as two of them and z. Literals are
    // split after the mark because a hex escape would otherwise take in a following letter such as
    // C or a.
    const struct {
        const char* what;
        QByteArray body;
        QString text;
    } cases[] = {
        {"ASCII", "Quorvel Hub", u"Quorvel Hub"_qs},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "Caf\xC3\xA9 \xE2\x82\xAC",
         u"Café €"_qs},
        {"UTF-8 mark, invalid sequence",
         "\xEF\xBB\xBF"
         "a\xFF\xC3z",
         u"a\uFFFD\uFFFDz"_qs},
        {"UTF-8 without mark reads as Windows-1252", "Caf\xC3\xA9", u"CafÃ©"_qs},
        {"UTF-16LE mark",
         bytes("\xFF\xFE"
               "A\0\xE9\0\xAC\x20",
               8),
         u"Aé€"_qs},
        {"UTF-16LE mark, odd trailing byte dropped",
         bytes("\xFF\xFE"
               "A\0B\0C",
               7),
         u"AB"_qs},
        {"UTF-16BE mark", bytes("\xFE\xFF\0A\0\xE9\x20\xAC", 8), u"Aé€"_qs},
        {"UTF-16BE mark, odd trailing byte dropped", bytes("\xFE\xFF\0A\0", 5), u"A"_qs},
        {"mark only", "\xEF\xBB\xBF", u""_qs},
        {"Windows-1252 specials", "\x80\x8A\x92\x9F\xA0\xE9\xFF", u"€Š’Ÿ\u00A0éÿ"_qs},
        {"Windows' five undefined bytes", "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList lines = decodeConfigurationText(c.body);
        EXPECT_EQ(lines, c.text.isEmpty() ? QStringList() : QStringList{c.text}) << show(lines);
    }
}

// Two separate decoders must give the same character for each of the 256 byte values. Zero is
// among them, so neither may end its text there; stopping at NUL is left to the splitting into
// lines.
TEST(ConfigList, AnsiDecodingAgreesWithTheWindowsTableForEveryByte) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString viaIconv = decodeAnsi(all);
    const QString viaTable = decodeWindows1252(all);
    ASSERT_EQ(viaIconv.size(), 256);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(viaIconv[b].unicode(), viaTable[b].unicode()) << "byte " << b;
    EXPECT_EQ(viaTable[0x80], QChar(0x20AC));
    EXPECT_EQ(viaTable[0x9F], QChar(0x0178));
    EXPECT_EQ(decodeAnsi("404 NOT FOUND"), u"404 NOT FOUND"_qs);
}

TEST(ConfigList, SplitsLinesAndStopsAtNul) {
    // CR LF, CR and LF each end one line, with CR LF taken as a single break: a CR CR LF b gives
    // a, an empty line and b. A break at the very end starts no further line. The first NUL
    // character ends the text and what stands before it is still kept. In UTF-16 this means a
    // whole zero unit, not the zero byte inside each ASCII character.
    const struct {
        QByteArray body;
        QStringList lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n", {"a"}},
        {"a\r\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\r\n", {""}},
        {"\n\r", {"", ""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {" a \t\n", {" a \t"}},
        {bytes("a\nb\0c\nd", 7), {"a", "b"}},
        {bytes("\0a", 2), {}},
        {bytes("\xFF\xFE"
               "a\0\r\0\n\0b\0\0\0c\0",
               14),
         {"a", "b"}},
        {bytes("\xEF\xBB\xBF"
               "x\0y",
               6),
         {"x"}},
    };
    for (const auto& c : cases) {
        // Percent encoding in the message keeps control characters and zero bytes readable.
        const QStringList lines = decodeConfigurationText(c.body);
        EXPECT_EQ(lines, c.lines) << c.body.toPercentEncoding().toStdString() << " gave " << show(lines);
    }
}

// Only plus, minus and blank make a rule, and an empty line counts as one; a tab does not. Header
// words must match whole, ignoring only ASCII case. ColumnTypeOf does not trim, so
// readConfiguration has to do so first.
TEST(ConfigList, IsRuleLineAndColumnTypeOf) {
    EXPECT_TRUE(IsRuleLine(u""_qs));
    EXPECT_TRUE(IsRuleLine(u"+----+ --+"_qs));
    EXPECT_TRUE(IsRuleLine(u"   "_qs));
    EXPECT_FALSE(IsRuleLine(u"+---\t---+"_qs));
    EXPECT_FALSE(IsRuleLine(u"+===+"_qs));
    EXPECT_FALSE(IsRuleLine(u"|---|"_qs));

    const struct {
        const char16_t* text;
        Tcolumntype kind;
    } cases[] = {
        {u"Application:", ct_appname},
        {u"APPLICATION:", ct_appname},
        {u"version:", ct_version},
        {u"Icon File:", ct_iconfile},
        {u"download FILE:", ct_downloadfile},
        {u"Registry key:", ct_registrykey},
        {u"SHA-256:", ct_sha256},
        {u"sha-256:", ct_sha256},
        {u"Icon SHA-256:", ct_iconsha256},
        {u"icon sha-256:", ct_iconsha256},
        {u"Application", ct_unknown},
        {u"Icon  file:", ct_unknown},
        {u" Version:", ct_unknown},
        {u"Versíon:", ct_unknown},
        {u"SHA256:", ct_unknown},
        {u"", ct_unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColumnTypeOf(QString::fromUtf16(c.text)), c.kind)
            << QString::fromUtf16(c.text).toStdString();
}

TEST(ConfigList, ReadsTheWorkedExample) {
    const QStringList lines = decodeConfigurationText(readFile(testData(u"config/worked_example.txt"_qs)));
    ASSERT_EQ(lines.size(), 7);
    const ConfigTable table = readConfiguration(lines);
    ASSERT_TRUE(table.valid);
    EXPECT_EQ(table.header, lines[2]);
    // Cells are numbered from 1, and the bar at the start of a line makes an empty first cell, so
    // Application is cell 2. The final 0 means that the header has no SHA-256 column.
    EXPECT_EQ(table.columns, (Tcolumnindices{2, 3, 4, 5, 6, 0}));
    ASSERT_EQ(table.rows.size(), 2);

    const ConfigRow& scout = table.rows[0];
    EXPECT_EQ(scout.appname, u"Quorvel Scout"_qs);
    EXPECT_EQ(scout.version, (Tversion{2, 1, 0, 3}));
    EXPECT_EQ(scout.iconfile, u"pics/scout.jpg"_qs);
    EXPECT_EQ(scout.downloadfile, u"setup/scout_setup.exe"_qs);
    EXPECT_EQ(scout.registrykey, u"Quorvel\\QuorvelScout\\"_qs);
    EXPECT_TRUE(scout.sha256.isEmpty());

    const ConfigRow& orbit = table.rows[1];
    EXPECT_EQ(orbit.appname, u"Orbit Converter"_qs);
    EXPECT_EQ(orbit.version, (Tversion{1, 0, 0, 0}));
    EXPECT_EQ(orbit.iconfile, u"pics/orbit.jpg"_qs);
    EXPECT_EQ(orbit.downloadfile, u"setup/Orbit%20Setup.exe"_qs);
    EXPECT_EQ(orbit.registrykey, u"Quorvel\\OrbitConverter\\"_qs);
}

TEST(ConfigList, FindsTheTableAndItsEnd) {
    // Blank, comment and rule lines are skipped wherever they stand. The first other line must be
    // the header, so a title above it makes the list invalid. After that, a line whose number of
    // bars differs from the header's ends the table for good: Beta is not read after a faulty
    // Gamma. A header without outer bars has four while RowA has six, which gives a valid table
    // with no rows.
    const struct {
        const char* what;
        QStringList lines;
        bool valid;
        QStringList names;
    } cases[] = {
        {"no lines", {}, false, {}},
        {"comments and rules only", L({u"; a", u"+---+", u"", u"  ;b"}), false, {}},
        {"header only", L({Header}), true, {}},
        {"header and rules, no data", L({u"+--+", Header, u"+--+"}), true, {}},
        {"title line before the table", L({u"Quorvel modules", Header, RowA}), false, {}},
        {"comment, blank and rule lines between rows",
         L({Header, RowA, u"; x", u"  ", u"+-+", u"\t", RowB}),
         true,
         {"Alpha", "Beta"}},
        {"tab inside a rule makes a table line that ends the table",
         L({Header, RowA, u"+---\t---+", RowB}),
         true,
         {"Alpha"}},
        {"one | too many ends the table",
         L({Header, RowA, u"| Gamma | 3 | g.jpg | g.exe | Q\\G\\ | x |", RowB}),
         true,
         {"Alpha"}},
        {"one | too few ends the table",
         L({Header, RowA, u"| Gamma | 3 | g.jpg | g.exe |", RowB}),
         true,
         {"Alpha"}},
        {"duplicate names kept in order",
         L({Header, RowA, u"| alpha | 9 | | z.exe | Q\\Z\\ |"}),
         true,
         {"Alpha", "alpha"}},
        {"empty name", L({Header, u"|  | 1 | | | Q\\E\\ |"}), true, {""}},
        {"header word without colon",
         L({u"| Application | Version: | Icon file: | Download file: | Registry key: |", RowA}),
         false,
         {}},
        {"header word with two inner blanks",
         L({u"| Application: | Version: | Icon  file: | Download file: | Registry key: |", RowA}),
         false,
         {}},
        {"header words in other case",
         L({u"|APPLICATION:|version:|ICON FILE:|download file:|Registry Key:|", RowA}),
         true,
         {"Alpha"}},
        {"header without outer bars, rows with them",
         L({u"Application:|Version:|Icon file:|Download file:|Registry key:", RowA}),
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigTable table = readConfiguration(c.lines);
        EXPECT_EQ(table.valid, c.valid);
        EXPECT_EQ(namesOf(table), c.names) << show(namesOf(table));
    }
}

// A table with rows data lines, each with a rule line below it.
QStringList tableOf(int rows) {
    // Gives 1 + 2 * rows lines, a number the line bound cases below rely on.
    QStringList lines{QString::fromUtf16(Header)};
    for (int i = 0; i < rows; ++i)
        lines << QStringLiteral("| M%1 | 1.0 | | m.exe | Q\\M\\ |").arg(i) << QStringLiteral("+-+");
    return lines;
}

TEST(ConfigList, ListsBeyondTheirBoundsAreTooLarge) {
    // Blanks fill RowA up to exactly MaxListLineLength. They follow the last bar, so the line is
    // still a proper row and counts as the third.
    const QString longestLine =
        QString::fromUtf16(RowA) + QString(MaxListLineLength, u' ').mid(QString::fromUtf16(RowA).size());
    // The bounds cover the whole list, including comments, lines after the table's end and rows
    // under an unknown header. Going over one drops all rows and makes the table invalid.
    // tableOf(2) has 5 lines, so MaxListLines - 5 comments reach the bound exactly and one more
    // exceeds it.
    const struct {
        const char* what;
        QStringList lines;
        ConfigLimit exceeded;
        int rows;
    } cases[] = {
        {"a line of the longest length", tableOf(2) << longestLine, ConfigLimit::none, 3},
        {"a line one character longer", tableOf(2) << longestLine + u' ', ConfigLimit::lineLength, 0},
        {"a comment too long", QStringList{u"; "_qs + QString(MaxListLineLength, u'x')} + tableOf(1),
         ConfigLimit::lineLength, 0},
        {"a long line after the table's end", tableOf(1) << u"x"_qs << QString(MaxListLineLength + 1, u'|'),
         ConfigLimit::lineLength, 0},
        {"the most rows", tableOf(MaxListRows), ConfigLimit::none, MaxListRows},
        {"one row more", tableOf(MaxListRows + 1), ConfigLimit::rows, 0},
        {"one row more, its columns unknown",
         QStringList{u"| a | b |"_qs} + QStringList(MaxListRows + 1, u"| c | d |"_qs), ConfigLimit::rows, 0},
        {"the most lines", tableOf(2) + QStringList(MaxListLines - 5, u";"_qs), ConfigLimit::none, 2},
        {"one line more", tableOf(2) + QStringList(MaxListLines - 4, u";"_qs), ConfigLimit::lines, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigTable table = readConfiguration(c.lines);
        EXPECT_EQ(table.exceeded, c.exceeded);
        EXPECT_EQ(table.valid, c.exceeded == ConfigLimit::none);
        EXPECT_EQ(table.rows.size(), c.rows);
    }
    EXPECT_TRUE(tooLargeMessage(ConfigLimit::rows).startsWith(u"The configuration list is too large"_qs));
    EXPECT_TRUE(tooLargeMessage(ConfigLimit::none).isEmpty());
}

TEST(ConfigList, DecodingKeepsOneLineBeyondTheBound) {
    // Millions of short lines would each cost a string: the decoder stops once the list is sure to be
    // refused.
    const QByteArray body = QByteArray("x\n").repeated(4 * MaxListLines);
    const QStringList lines = decodeConfigurationText(body);
    // The one line kept beyond the bound is what lets readConfiguration see that the list is too
    // long; cut at the bound itself, it would pass as complete.
    EXPECT_EQ(lines.size(), MaxListLines + 1);
    EXPECT_EQ(readConfiguration(lines).exceeded, ConfigLimit::lines);
    EXPECT_EQ(decodeConfigurationText(QByteArray("x\n").repeated(MaxListLines)).size(), MaxListLines);
    EXPECT_EQ(decodeConfigurationText(QByteArray("x\n").repeated(MaxListLines) + "y").size(),
              MaxListLines + 1);
}

TEST(ConfigList, MapsColumnsByHeaderWord) {
    const QStringList lines = L({
        u"Registry key:|Notes|Version:|Icon file:|Application:|Download file:|Version:|",
        u" Q\\X\\ \t| anything |9.9| x.jpg |\tXylo\t| x.exe |3.4.5|",
    });
    const ConfigTable table = readConfiguration(lines);
    ASSERT_TRUE(table.valid);
    // A header word given twice counts at its later cell.
    EXPECT_EQ(table.columns, (Tcolumnindices{5, 7, 4, 6, 1, 0}));
    ASSERT_EQ(table.rows.size(), 1);
    const ConfigRow& row = table.rows[0];
    EXPECT_EQ(row.appname, u"Xylo"_qs);
    EXPECT_EQ(row.version, (Tversion{3, 4, 5, 0}));
    EXPECT_EQ(row.iconfile, u"x.jpg"_qs);
    EXPECT_EQ(row.downloadfile, u"x.exe"_qs);
    EXPECT_EQ(row.registrykey, u"Q\\X\\"_qs);
}

TEST(ConfigList, UnreadableVersionAndEmptyCellsStillMakeRows) {
    const ConfigTable table =
        readConfiguration(L({Header, u"| Odd | 1.x.3 |  |  |  |", u"| None | | | | |"}));
    ASSERT_TRUE(table.valid);
    ASSERT_EQ(table.rows.size(), 2);
    // Reading a version stops at the first part that is no number: 1.x.3 keeps the 1 and drops the
    // 3 as well. An empty cell gives NullVersion.
    EXPECT_EQ(table.rows[0].version, (Tversion{1, 0, 0, 0}));
    EXPECT_TRUE(table.rows[0].iconfile.isEmpty());
    EXPECT_TRUE(table.rows[0].downloadfile.isEmpty());
    EXPECT_TRUE(table.rows[0].registrykey.isEmpty());
    EXPECT_EQ(table.rows[1].version, NullVersion);
}

TEST(ConfigList, DigestColumnIsOptionalAndKeptLowerCase) {
    const QStringList lines = decodeConfigurationText(readFile(testData(u"config/utf16le_digests.txt"_qs)));
    const ConfigTable table = readConfiguration(lines);
    ASSERT_TRUE(table.valid);
    // The array starts with ct_appname at index 0, hence the subtraction. The digest is the sixth
    // column, and the bar at the start moves it to cell 7.
    EXPECT_EQ(table.columns[ct_sha256 - 1], 7);
    ASSERT_EQ(table.rows.size(), 2);
    EXPECT_EQ(table.rows[0].appname, u"Lumen Notes"_qs);
    EXPECT_EQ(table.rows[0].sha256, u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_qs);
    EXPECT_EQ(table.rows[1].appname, u"Café Zoë"_qs);
    EXPECT_TRUE(table.rows[1].iconfile.isEmpty());
    EXPECT_TRUE(table.rows[1].sha256.isEmpty());

    // A malformed digest is kept, so that it can never match and the download is refused.
    const ConfigTable malformed = readConfiguration(L({
        u"| Application: | Version: | Icon file: | Download file: | Registry key: | SHA-256: |",
        u"| M | 1 | | m.exe | Q\\M\\ | XYZ-not hex |",
    }));
    ASSERT_EQ(malformed.rows.size(), 1);
    EXPECT_EQ(malformed.rows[0].sha256, u"xyz-not hex"_qs);

    // Without the five required words the digest alone does not make a table.
    EXPECT_FALSE(readConfiguration(L({u"| Application: | Version: | SHA-256: |", u"| a | 1 | 00 |"})).valid);
}

// The demo server's list must stay readable and agree with the files next to it.
TEST(ConfigList, DemoListMatchesItsFiles) {
    const QString demo = QStringLiteral(QUORVEL_SOURCE_DIR "/demo/");
    const ConfigTable table =
        readConfiguration(decodeConfigurationText(readFile(demo + u"quorvelupdater/Quorvel.txt"_qs)));
    ASSERT_TRUE(table.valid);
    // Fourteen rows are more than the twelve named catalogue entries, so the demo also carries
    // applications the program does not know by itself.
    ASSERT_EQ(table.rows.size(), 14);
    for (const KnownApp& app : KnownApps) {
        // The row for at_unknown has an empty name and no counterpart in the list.
        if (app.name[0] == u'\0')
            continue;
        const auto row = std::find_if(table.rows.begin(), table.rows.end(), [&app](const ConfigRow& r) {
            return r.appname == QString::fromUtf16(app.name);
        });
        ASSERT_NE(row, table.rows.end()) << QString::fromUtf16(app.name).toStdString();
        EXPECT_EQ(row->registrykey, QString::fromUtf16(app.registrykey));
    }
    for (const ConfigRow& row : table.rows) {
        SCOPED_TRACE(row.appname.toStdString());
        // The list writes a blank in a download path as %20, while the file on disk has a real
        // blank in its name.
        const QByteArray installer = readFile(demo + QString(row.downloadfile).replace(u"%20"_qs, u" "_qs));
        ASSERT_FALSE(installer.isEmpty());
        // toHex gives lower-case digits, the form in which readConfiguration keeps the digest, so
        // the two compare directly.
        EXPECT_EQ(row.sha256, QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
        const JpegDecodeResult picture = decodeJpeg(readFile(demo + row.iconfile));
        EXPECT_TRUE(picture.error.isEmpty()) << picture.error.toStdString();
        EXPECT_EQ(picture.image.size(), QSize(128, 128));
    }
}

TEST(ConfigList, RolloutColumnIsOptionalAndReadInHundredthsOfAPercent) {
    // Values are hundredths of a percent: 12.5 gives 1250 and 0.01 gives 1. They are held between
    // 0 and 10000, so 150 counts as 100 and -5 as 0. An empty cell means everyone, but a cell that
    // cannot be read, such as 25,5 with a comma, gives 0 and offers the update to nobody.
    const struct {
        const char16_t* cell;
        int rollout;
    } cases[] = {
        {u"", FullRollout}, {u"25", 2500}, {u"25%", 2500}, {u" 12.5 % ", 1250}, {u"0", 0},    {u"100", 10000},
        {u"150", 10000},    {u"0.01", 1},  {u"-5", 0},     {u"soon", 0},        {u"25,5", 0}, {u"%", 0},
    };
    for (const auto& c : cases) {
        const QString cell = QString::fromUtf16(c.cell);
        EXPECT_EQ(readRollout(cell), c.rollout) << cell.toStdString();
        // The cell comes last with no closing bar, so header and row both have five bars whatever
        // it holds, even when it is empty.
        const ConfigTable table =
            readConfiguration({u"Application:|Version:|Icon file:|Download file:|Registry key:|rollout %:"_qs,
                               u"Quorvel Hub|2|||Quorvel\\QuorvelHub\\|"_qs + cell});
        ASSERT_EQ(table.rows.size(), 1);
        EXPECT_EQ(table.rows[0].rollout, c.rollout) << cell.toStdString();
    }
    const ConfigTable without =
        readConfiguration({u"Application:|Version:|Icon file:|Download file:|Registry key:"_qs,
                           u"Quorvel Hub|2|||Quorvel\\QuorvelHub\\"_qs});
    EXPECT_EQ(without.rows.value(0).rollout, FullRollout) << "a list without the column offers to everyone";
}
