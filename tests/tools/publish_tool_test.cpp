/*
 * Runs the publishing commands in-process through runCommand and checks their exit status, their
 * report and the files they leave behind. Tests that need a server folder copy the demo into a
 * temporary one, then let make, sign or verify work on the copy. The results are checked by other
 * means than the tool itself: the program's own list and signature readers, digests computed
 * afresh from the files, and the real minisign binary. Where a list is verified over HTTP, it is
 * signed first and then served by a TestHttpServer.
 */
#include "list_file.h"
#include "publish_tool.h"

#include "minisign_tool.h"
#include "test_http_server.h"
#include "test_support.h"

#include "model/config_list.h"
#include "model/list_signature.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace quorvel;
using namespace quorvel::publish;

namespace {

// Relative to the server folder. Tests that pass make only "--from" and the folder expect the list
// to be found and rewritten at this place.
const QString ListRelative = QStringLiteral("quorvelupdater/Quorvel.txt");

// What one command left behind. The status starts at -1 so that a run that never set it does not
// pass for a success by accident.
struct ToolRun {
    int status = -1;
    QString out;
    QString err;
    // The report line that names both texts; empty when none does.
    QString lineWith(const QString& a, const QString& b) const {
        // Both texts must stand on the same line: a module's name in one line and "updated" in
        // another do not count. The first matching line wins.
        for (const QString& line : out.split(u'\n')) {
            if (line.contains(a) && line.contains(b))
                return line;
        }
        return {};
    }
};

// Everything a command would otherwise take from the machine. By default no variable is set and
// nothing is typed, so the caller's shell cannot change a result; only the clock is the real one,
// read when the struct is made.
struct Environment {
    std::map<QString, QString> variables;
    QString input;
    qint64 now = QDateTime::currentSecsSinceEpoch();
};

// Calls the command without starting a process: its streams write into the strings of the returned
// ToolRun, and its clock and variable lookup are lambdas over the given environment. A test can
// thus fix "now" or a password without touching the real environment.
ToolRun publish(const QStringList& arguments, const Environment& environment = {}) {
    ToolRun run;
    // QTextStream needs a QString it may modify, and the environment is const, so the input is
    // copied first.
    QString input = environment.input;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    QTextStream in(&input);
    const qint64 now = environment.now;
    const auto variables = environment.variables;
    run.status = runCommand(arguments, {out, err, in, [now] { return now; },
                                        [variables](const QString& name) {
                                            const auto found = variables.find(name);
                                            // An unlisted variable gives a null string, as though
                                            // it were not set.
                                            return found == variables.end() ? QString() : found->second;
                                        }});
    return run;
}

// Creates missing parent folders and replaces the file's old content. It returns void because
// ASSERT_TRUE needs that; a failure ends only this helper, and the calling test goes on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The digest in lower-case hex, computed from the file on disk, so that a digest in a list is
// compared with a value the tool had no part in. A missing file would give the digest of no bytes,
// as readFile returns an empty array for it.
QString sha256Of(const QString& path) {
    return QString::fromLatin1(
        QCryptographicHash::hash(test::readFile(path), QCryptographicHash::Sha256).toHex());
}

// Points into the source tree itself, so tests only read from here and change the copies made by
// copyDemo.
QString demo(const QString& relative) {
    return QStringLiteral(QUORVEL_SOURCE_DIR "/demo/") + relative;
}

// The demo's server folder: its installers, pictures and list.
void copyDemo(const QString& dir) {
    for (const QString& folder :
         {QStringLiteral("setup"), QStringLiteral("pics"), QStringLiteral("quorvelupdater")}) {
        QDir().mkpath(dir + u'/' + folder);
        const QDir source(demo(folder));
        for (const QString& name : source.entryList(QDir::Files))
            QFile::copy(source.filePath(name), dir + u'/' + folder + u'/' + name);
    }
    // The copy starts unsigned. A signature left here would belong to the demo's key, and sign
    // refuses a time that is not later than that of the signature it replaces.
    QFile::remove(dir + QStringLiteral("/quorvelupdater/Quorvel.txt.minisig"));
}

// Runs minisign with a password on its standard input; gives its exit code (-1: it did not run).
int minisign(const QStringList& arguments, const QByteArray& input = {}, QString* output = nullptr) {
    QProcess process;
    process.start(QStringLiteral(QUORVEL_MINISIGN), arguments);
    // Both waits are bounded so that a missing or hanging minisign fails the test instead of
    // stopping the run. The second is long because deriving a key from a password takes seconds.
    if (!process.waitForStarted(10000))
        return -1;
    process.write(input);
    // Closing the channel ends minisign's input, so a prompt beyond the given lines meets the end
    // of input rather than waiting until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return -1;
    // Both channels are joined, since the text is only shown when an expectation fails.
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Works backwards from the finished demo list: it takes away what the tool should be able to fill
// in, runs make, and expects the very same bytes again, column widths and line ends included. A
// change to the tool's layout or to the demo's files shows up here first.
TEST(PublishMake, RemakesTheDemoListFromItsFilesByteForByte) {
    QTemporaryDir dir;
    copyDemo(dir.path());
    const QString list = dir.filePath(ListRelative);
    const QByteArray expected = test::readFile(demo(ListRelative));

    // The list as a publisher has it before the tool: no digest columns, a stale version, two modules
    // missing.
    QStringList lines = QString::fromLatin1(expected).split(QStringLiteral("\r\n"));
    QStringList stale;
    for (QString line : lines) {
        // Dropping these rows makes the two modules unknown to the list, so they have to come back
        // through "--add" below, in the same order as in the demo.
        if (line.contains(QLatin1String("Orbit")) || line.contains(QLatin1String("Lumen")))
            continue;
        if (line.startsWith(u'|') || line.startsWith(u'+')) {
            const QChar bar = line.front();
            // Splitting at the bar leaves an empty cell at each end: "|a|b|c|" gives "", "a", "b",
            // "c", "". Erasing the last three therefore removes two columns and the empty tail,
            // here leaving "|a|" once the closing bar is put back. Rule lines split at "+" and
            // shrink in the same way.
            QStringList cells = line.split(bar);
            cells.erase(cells.end() - 3, cells.end());
            line = cells.join(bar) + bar;
            // The replacement is as long as the original, so the stale row stays lined up and only
            // its version differs.
            line.replace(QStringLiteral("| 1.2      |"), QStringLiteral("| 1.1      |"));
        }
        stale << line;
    }
    writeBytes(list, stale.join(QStringLiteral("\r\n")).toLatin1());
    // Makes sure the list really was spoiled; otherwise the comparison after make would hold even
    // if the tool did nothing.
    ASSERT_NE(test::readFile(list), expected);

    // Each "--add" value holds four fields parted by bars: name, installer, picture and registry
    // key. No version is given, as the tool reads it from the installer. "%20" stays encoded in
    // the list although the file on disk has a space in its name.
    const ToolRun made = publish(
        {QStringLiteral("make"), QStringLiteral("--from"), dir.path(), QStringLiteral("--add"),
         QStringLiteral("Orbit Converter|setup/Orbit%20Setup.exe|pics/orbit.jpg|Quorvel\\OrbitConverter\\"),
         QStringLiteral("--add"),
         QStringLiteral("Lumen Notes|setup/lumen_setup.exe|pics/lumen.jpg|Quorvel\\LumenNotes\\")});
    ASSERT_EQ(made.status, ExitOk) << made.err.toStdString();
    EXPECT_EQ(test::readFile(list), expected);
    EXPECT_FALSE(made.lineWith(QStringLiteral("Quorvel Hub"), QStringLiteral("updated")).isEmpty())
        << made.out.toStdString();
    EXPECT_FALSE(made.lineWith(QStringLiteral("Lumen Notes"), QStringLiteral("added")).isEmpty());

    // A list that is right is left alone, so that its date and ETag stay.
    const QDateTime written = QFileInfo(list).lastModified();
    const ToolRun again = publish({QStringLiteral("make"), QStringLiteral("--from"), dir.path()});
    EXPECT_EQ(again.status, ExitOk);
    EXPECT_TRUE(again.out.contains(QLatin1String("not written"))) << again.out.toStdString();
    EXPECT_EQ(QFileInfo(list).lastModified(), written);
    EXPECT_EQ(test::readFile(list), expected);
}

// Takes lists in four encodings, three line ends and two layouts through make, then reads them
// back with the program's own reader. The list must keep its encoding, line ends, comments and
// unknown column while the hub's row is updated and a new row is added.
TEST(PublishMake, WhatTheProgramReadsBackIsWhatTheToolWrote) {
    struct Case {
        const char* name;
        ListEncoding encoding;
        QString lineEnd;
        QString added; // the new module's name
        bool boxed;    // "| ... |" lined up, or bars alone
    };
    // Each new name has characters beyond ASCII that its encoding can hold: "é" fits the ANSI code
    // page, while "漢字" and "✓" need one of the Unicode forms.
    const Case cases[] = {
        {"ANSI, CR LF, lined up", ListEncoding::Ansi, QStringLiteral("\r\n"), QStringLiteral("Café Notes"),
         true},
        {"UTF-8 with its mark, LF, open", ListEncoding::Utf8, QStringLiteral("\n"),
         QStringLiteral("Zeichen 漢字"), false},
        {"UTF-16LE, CR LF", ListEncoding::Utf16Le, QStringLiteral("\r\n"), QStringLiteral("Ünïcode ✓"), true},
        {"UTF-16BE, lone CR", ListEncoding::Utf16Be, QStringLiteral("\r"), QStringLiteral("Grüße"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        copyDemo(dir.path());
        const QString list = dir.filePath(ListRelative);
        // Comments, an extra column the program ignores (between the program's), a stale version.
        QStringList lines{QStringLiteral("; The family's list — café"), QStringLiteral(";")};
        if (c.boxed) {
            lines << QStringLiteral("+----------------+---------+----------+--------------+------------------"
                                    "---+----------------------+")
                  << QStringLiteral("| Application:   | Notes:  | Version: | Icon file:   | Download file:   "
                                    "   | Registry key:        |")
                  << QStringLiteral("+----------------+---------+----------+--------------+------------------"
                                    "---+----------------------+")
                  << QStringLiteral("| Quorvel Hub    | keep me | 1.0      | pics/hub.jpg | "
                                    "setup/hub_setup.exe | Quorvel\\QuorvelHub\\  |")
                  << QStringLiteral("+----------------+---------+----------+--------------+------------------"
                                    "---+----------------------+");
        } else {
            lines << QStringLiteral("Application:|Notes:|Version:|Icon file:|Download file:|Registry key:")
                  << QStringLiteral(
                         "Quorvel Hub|keep me|1.0|pics/hub.jpg|setup/hub_setup.exe|Quorvel\\QuorvelHub\\");
        }
        ListFile source;
        source.encoding = c.encoding;
        source.lines = lines;
        // One line end for each line, the last included, so the two lists have the same length.
        source.lineEnds = QStringList(lines.size(), c.lineEnd);
        QString error;
        const auto bytes = writeListFile(source, &error);
        ASSERT_TRUE(bytes) << error.toStdString();
        writeBytes(list, *bytes);

        const ToolRun made =
            publish({QStringLiteral("make"), QStringLiteral("--from"), dir.path(), QStringLiteral("--add"),
                     c.added + QStringLiteral("|setup/scout_setup.exe|pics/scout.jpg|Quorvel\\New\\")});
        ASSERT_EQ(made.status, ExitOk) << made.err.toStdString();

        const QByteArray written = test::readFile(list);
        // Reads the raw lines for the checks on form; readConfiguration below parses the same
        // bytes for the checks on content.
        const auto reread = readListFile(written, &error);
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->encoding, c.encoding);
        EXPECT_EQ(reread->lines.mid(0, 2), lines.mid(0, 2));
        // The last entry is left out: only the ends between lines are compared with the case's
        // line end.
        for (qsizetype i = 0; i + 1 < reread->lineEnds.size(); ++i)
            EXPECT_EQ(reread->lineEnds[i], c.lineEnd) << i;
        EXPECT_TRUE(reread->lines.join(u'\n').contains(QLatin1String("keep me")));

        const ConfigTable table = readConfiguration(decodeConfigurationText(written));
        ASSERT_TRUE(table.valid);
        ASSERT_EQ(table.rows.size(), 2);
        const ConfigRow& hub = table.rows[0];
        EXPECT_EQ(hub.appname, QStringLiteral("Quorvel Hub"));
        // The source row said 1.0, so 1.2 can only have come from the installer. The added row's
        // version was likewise never typed in.
        EXPECT_EQ(hub.version, (Tversion{1, 2, 0, 0}));
        EXPECT_EQ(hub.sha256, sha256Of(dir.filePath(QStringLiteral("setup/hub_setup.exe"))));
        EXPECT_EQ(hub.iconsha256, sha256Of(dir.filePath(QStringLiteral("pics/hub.jpg"))));
        const ConfigRow& added = table.rows[1];
        EXPECT_EQ(added.appname, c.added);
        EXPECT_EQ(added.version, (Tversion{2, 1, 0, 3}));
        EXPECT_EQ(added.registrykey, QStringLiteral("Quorvel\\New\\"));
        EXPECT_EQ(added.downloadfile, QStringLiteral("setup/scout_setup.exe"));
        EXPECT_EQ(added.sha256, sha256Of(dir.filePath(QStringLiteral("setup/scout_setup.exe"))));
        EXPECT_EQ(added.iconsha256, sha256Of(dir.filePath(QStringLiteral("pics/scout.jpg"))));
        if (c.boxed) {
            // Still lined up: every table and rule line as long as the header.
            const qsizetype width = reread->lines[table.headerLine].size();
            for (qsizetype i = 2; i < reread->lines.size(); ++i)
                EXPECT_EQ(reread->lines[i].size(), width) << reread->lines[i].toStdString();
        }
    }
}

// Every refusal must leave the list as it was, byte for byte, with a message that names the
// reason. The last part runs the downgrade again with "--allow-downgrade", to show that the option
// lifts that refusal.
TEST(PublishMake, RefusesAndWritesNothing) {
    // %1 takes the version and %2 the installer, for example "Quorvel
    // Hub|1.3|pics/hub.jpg|setup/hub_setup.exe|Quorvel\QuorvelHub\". Each case thus spoils one of
    // the two, or leaves the row sound and puts the fault into "extra".
    const QString hubRow = QStringLiteral("Quorvel Hub|%1|pics/hub.jpg|%2|Quorvel\\QuorvelHub\\");
    struct Case {
        const char* name;
        QString version;
        QString installer;
        QStringList extra;
        QString message;
    };
    // The demo's hub installer is version 1.2, so a listed 1.3 is a downgrade. The picture stands
    // in for an installer because it exists but carries no version, and "quorvel HUB" shows that
    // names are matched without regard to case.
    const Case cases[] = {
        {"an older installer",
         QStringLiteral("1.3"),
         QStringLiteral("setup/hub_setup.exe"),
         {},
         QStringLiteral("older than the 1.3")},
        {"a missing installer",
         QStringLiteral("1.2"),
         QStringLiteral("setup/gone.exe"),
         {},
         QStringLiteral("cannot be read")},
        {"no version resource",
         QStringLiteral("1.2"),
         QStringLiteral("pics/hub.jpg"),
         {},
         QStringLiteral("no version resource")},
        {"a module listed already",
         QStringLiteral("1.2"),
         QStringLiteral("setup/hub_setup.exe"),
         {QStringLiteral("--add"), QStringLiteral("quorvel HUB|setup/hub_setup.exe||Quorvel\\X\\")},
         QStringLiteral("already in the list")},
        {"a name the code page cannot hold",
         QStringLiteral("1.2"),
         QStringLiteral("setup/hub_setup.exe"),
         {QStringLiteral("--add"), QStringLiteral("漢字|setup/scout_setup.exe||Quorvel\\X\\")},
         QStringLiteral("cannot be written in the list's code page")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        copyDemo(dir.path());
        const QString list = dir.filePath(ListRelative);
        writeBytes(list, "Application:|Version:|Icon file:|Download file:|Registry key:\n" +
                             hubRow.arg(c.version, c.installer).toLatin1() + '\n');
        const QByteArray original = test::readFile(list);
        const ToolRun made =
            publish(QStringList{QStringLiteral("make"), QStringLiteral("--from"), dir.path()} + c.extra);
        EXPECT_EQ(made.status, ExitFailed);
        EXPECT_TRUE(made.err.contains(c.message)) << made.err.toStdString();
        // The list has no digest columns, so even a partial update by make would change its bytes
        // and be noticed here.
        EXPECT_EQ(test::readFile(list), original);
    }

    QTemporaryDir dir;
    copyDemo(dir.path());
    const QString list = dir.filePath(ListRelative);
    writeBytes(list, "Application:|Version:|Icon file:|Download file:|Registry key:\n" +
                         hubRow.arg(QStringLiteral("1.3"), QStringLiteral("setup/hub_setup.exe")).toLatin1() +
                         '\n');
    const ToolRun allowed = publish(
        {QStringLiteral("make"), QStringLiteral("--from"), dir.path(), QStringLiteral("--allow-downgrade")});
    EXPECT_EQ(allowed.status, ExitOk) << allowed.err.toStdString();
    // value(0) gives a default row when the list has none, so a failed parse becomes a failed
    // expectation instead of an index out of range.
    EXPECT_EQ(readConfiguration(decodeConfigurationText(test::readFile(list))).rows.value(0).version,
              (Tversion{1, 2, 0, 0}));
}

// The list named by "--list" does not exist, and neither does its "new" folder, so make has to
// create both. Installers and pictures are still looked up below the "--from" folder, not beside
// the list.
TEST(PublishMake, MakesANewListThatTheProgramReads) {
    QTemporaryDir dir;
    copyDemo(dir.path());
    const QString list = dir.filePath(QStringLiteral("new/Quorvel.txt"));
    const ToolRun made =
        publish({QStringLiteral("make"), QStringLiteral("--from"), dir.path(), QStringLiteral("--list"), list,
                 QStringLiteral("--add"),
                 QStringLiteral("Orbit Converter|setup/Orbit%20Setup.exe|pics/orbit.jpg|Quorvel\\Orbit\\")});
    ASSERT_EQ(made.status, ExitOk) << made.err.toStdString();
    const ConfigTable table = readConfiguration(decodeConfigurationText(test::readFile(list)));
    ASSERT_TRUE(table.valid);
    ASSERT_EQ(table.rows.size(), 1);
    EXPECT_EQ(table.rows[0].version, (Tversion{1, 0, 0, 0}));
    EXPECT_EQ(table.rows[0].sha256, sha256Of(dir.filePath(QStringLiteral("setup/Orbit Setup.exe"))));
}

// Who makes the key pair, the tool or minisign, and whether a password locks the secret key.
enum class KeyMaker { ToolPlain, ToolPassword, MinisignPlain, MinisignPassword };

struct KeyFiles {
    QString publicFile;
    QString secretFile;
    QByteArray password; // empty: none
};

// Writes list.pub and list.key into an existing folder. The names are fixed, so two pairs need two
// folders. Failures are reported with EXPECT, because ASSERT cannot be used in a function that
// returns a value.
KeyFiles makeKeys(KeyMaker maker, const QString& dir) {
    KeyFiles keys{dir + QStringLiteral("/list.pub"), dir + QStringLiteral("/list.key"), {}};
    switch (maker) {
    case KeyMaker::ToolPlain:
        EXPECT_EQ(publish({QStringLiteral("keygen"), QStringLiteral("--public"), keys.publicFile,
                           QStringLiteral("--secret"), keys.secretFile, QStringLiteral("--no-password")})
                      .status,
                  ExitOk);
        break;
    case KeyMaker::ToolPassword: {
        keys.password = "correct horse";
        Environment environment;
        // The password stands twice because keygen is given no password file here and reads it
        // from its input, once to set it and once to repeat it.
        environment.input = QStringLiteral("correct horse\ncorrect horse\n");
        EXPECT_EQ(publish({QStringLiteral("keygen"), QStringLiteral("--public"), keys.publicFile,
                           QStringLiteral("--secret"), keys.secretFile, QStringLiteral("--kdf"),
                           QStringLiteral("interactive")},
                          environment)
                      .status,
                  ExitOk);
        break;
    }
    case KeyMaker::MinisignPlain:
        EXPECT_EQ(minisign({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), keys.publicFile,
                            QStringLiteral("-s"), keys.secretFile}),
                  0);
        break;
    case KeyMaker::MinisignPassword:
        // minisign's own scrypt limits: 1 GiB and a few seconds, as a publisher's real key has.
        keys.password = "s3cret";
        EXPECT_EQ(minisign({QStringLiteral("-G"), QStringLiteral("-p"), keys.publicFile, QStringLiteral("-s"),
                            keys.secretFile},
                           "s3cret\ns3cret\n"),
                  0);
        break;
    }
    return keys;
}

// Signs the same list in both directions with each kind of key: first the tool signs and minisign
// verifies, then minisign signs and the tool verifies. This shows that the key files, signatures
// and password handling of the two agree.
TEST(PublishSign, SignaturesCrossBetweenTheToolAndMinisign) {
    struct Case {
        const char* name;
        KeyMaker maker;
    };
    const Case cases[] = {
        {"the tool's key without a password", KeyMaker::ToolPlain},
        {"the tool's key with a password", KeyMaker::ToolPassword},
        {"minisign -G -W", KeyMaker::MinisignPlain},
        {"minisign -G with a password", KeyMaker::MinisignPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        copyDemo(dir.path());
        const QString list = dir.filePath(ListRelative);
        const KeyFiles keys = makeKeys(c.maker, dir.path());

        // The tool signs, minisign verifies, and the program's reader finds timestamp and expiry.
        const QString passwordFile = dir.filePath(QStringLiteral("password"));
        // Written for keys without a password too, where it holds a lone line end, so that all
        // cases use the same arguments.
        writeBytes(passwordFile, keys.password + '\n');
        const ToolRun signedRun = publish({QStringLiteral("sign"), QStringLiteral("--key"), keys.secretFile,
                                           QStringLiteral("--password-file"), passwordFile,
                                           QStringLiteral("--timestamp"), QStringLiteral("1800000000"),
                                           QStringLiteral("--expires-in"), QStringLiteral("30"), list});
        ASSERT_EQ(signedRun.status, ExitOk) << signedRun.err.toStdString();
        QString output;
        EXPECT_EQ(minisign({QStringLiteral("-V"), QStringLiteral("-p"), keys.publicFile, QStringLiteral("-m"),
                            list},
                           {}, &output),
                  0)
            << output.toStdString();
        // Read before minisign signs below, since that replaces the same .minisig file.
        const auto signature = readMinisignSignature(test::readFile(list + QStringLiteral(".minisig")));
        ASSERT_TRUE(signature);
        EXPECT_TRUE(signature->prehashed);
        EXPECT_EQ(trustedTimestamp(signature->trustedComment), 1800000000);
        // Thirty days of 86400 seconds after the signing time: 1800000000 + 2592000 = 1802592000.
        EXPECT_EQ(trustedExpiry(signature->trustedComment), 1800000000 + 30 * 86400);

        // minisign signs, the tool verifies (the folder: the list and every file it names).
        EXPECT_EQ(minisign({QStringLiteral("-S"), QStringLiteral("-s"), keys.secretFile, QStringLiteral("-m"),
                            list},
                           keys.password + '\n'),
                  0);
        const ToolRun verified =
            publish({QStringLiteral("verify"), QStringLiteral("--key"), keys.publicFile, dir.path()});
        EXPECT_EQ(verified.status, ExitOk) << verified.out.toStdString();
        EXPECT_TRUE(verified.out.trimmed().endsWith(QLatin1String("OK")));
    }
}

// Puts one good signature in place, then tries to sign again in ways that must be refused. After
// each attempt the first signature has to be unchanged. The cases also tell the two exit codes
// apart: ExitFailed for sound arguments that cannot be carried out, ExitUsage for arguments that
// are wrong in themselves.
TEST(PublishSign, RefusesWhatTheProgramWouldRefuseOrCannotSign) {
    QTemporaryDir dir;
    copyDemo(dir.path());
    const QString list = dir.filePath(ListRelative);
    const KeyFiles plain = makeKeys(KeyMaker::ToolPlain, dir.path());
    const QString signature = list + QStringLiteral(".minisig");
    ASSERT_EQ(publish({QStringLiteral("sign"), QStringLiteral("--key"), plain.secretFile,
                       QStringLiteral("--timestamp"), QStringLiteral("1800000000"), list})
                  .status,
              ExitOk);
    const QByteArray first = test::readFile(signature);

    // A folder of its own, as makeKeys would otherwise write over the files of the plain key.
    QTemporaryDir other;
    const KeyFiles locked = makeKeys(KeyMaker::ToolPassword, other.path());
    Environment wrongPassword;
    // The locked key's password is "correct horse". The wrong one is handed over through the
    // variable lookup, which also covers that way of giving a password.
    wrongPassword.variables[QStringLiteral("QUORVEL_PUBLISH_PASSWORD")] = QStringLiteral("wrong");
    struct Case {
        const char* name;
        QStringList arguments;
        Environment environment;
        int status;
        QString message;
    };
    const Case cases[] = {
        {"the same time as the signature replaced",
         {QStringLiteral("--key"), plain.secretFile, QStringLiteral("--timestamp"),
          QStringLiteral("1800000000")},
         {},
         ExitFailed,
         QStringLiteral("must be later")},
        {"an earlier time",
         {QStringLiteral("--key"), plain.secretFile, QStringLiteral("--timestamp"),
          QStringLiteral("1700000000")},
         {},
         ExitFailed,
         QStringLiteral("must be later")},
        {"a wrong password",
         {QStringLiteral("--key"), locked.secretFile},
         wrongPassword,
         ExitFailed,
         QStringLiteral("wrong password")},
        {"an expiry before the signature",
         {QStringLiteral("--key"), plain.secretFile, QStringLiteral("--timestamp"),
          QStringLiteral("1800000100"), QStringLiteral("--expires"), QStringLiteral("1800000000")},
         {},
         ExitUsage,
         QStringLiteral("--expires")},
        {"a trusted comment that would add a timestamp",
         {QStringLiteral("--key"), plain.secretFile, QStringLiteral("--trusted-comment"),
          QStringLiteral("timestamp:9999999999")},
         {},
         ExitUsage,
         QStringLiteral("one field")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list comes last, after the options of the case.
        const ToolRun run =
            publish(QStringList{QStringLiteral("sign")} + c.arguments + QStringList{list}, c.environment);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_EQ(test::readFile(signature), first);
    }
}

// Signs a demo copy, serves it and verifies it at a fixed "now", so that ages and expiry do not
// depend on the day of the run. Each case must end with FAILED and have one report line holding
// both the affected item and its state.
TEST(PublishVerify, NamesWhatIsWrongWithANonZeroExit) {
    const qint64 now = 1800000000;
    struct Case {
        const char* name;
        std::function<void(const QString& dir)> spoil;
        QStringList signOptions; // beside --timestamp now
        QStringList verifyOptions;
        QString module; // the report line that names it...
        QString state;  // ...says this
    };
    // The numbers for the expired list: signed at now - 864000 = 1799136000 and valid for 7 days,
    // it ends at 1799740800, three days before now. The older list is signed at now but must not
    // be older than now + 60, so it misses by a minute.
    const Case cases[] = {
        {"a dead address",
         [](const QString& dir) { QFile::remove(dir + QStringLiteral("/setup/scout_setup.exe")); },
         {},
         {},
         QStringLiteral("Quorvel Scout"),
         QStringLiteral("dead: HTTP 404")},
        {"a picture with a wrong digest",
         [](const QString& dir) {
             // QFile::copy does not overwrite, so the old picture has to go first. The other
             // picture is a sound file, which leaves the digest as the only thing wrong.
             QFile::remove(dir + QStringLiteral("/pics/hub.jpg"));
             QFile::copy(dir + QStringLiteral("/pics/scout.jpg"), dir + QStringLiteral("/pics/hub.jpg"));
         },
         {},
         {},
         QStringLiteral("pics/hub.jpg"),
         QStringLiteral("wrong digest")},
        {"an installer with a wrong digest, fetched whole",
         [](const QString& dir) {
             writeBytes(dir + QStringLiteral("/setup/slab_setup.exe"), "MZ not the slab");
         },
         {},
         {QStringLiteral("--full")},
         QStringLiteral("setup/slab_setup.exe"),
         QStringLiteral("wrong digest")},
        {"an expired list",
         {},
         {QStringLiteral("--timestamp"), QString::number(now - 10 * 86400), QStringLiteral("--expires-in"),
          QStringLiteral("7")},
         {},
         QStringLiteral("(list)"),
         QStringLiteral("expired at")},
        {"an older list",
         {},
         {},
         {QStringLiteral("--not-older-than"), QString::number(now + 60)},
         QStringLiteral("(list)"),
         QStringLiteral("older: signed at")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        copyDemo(dir.path());
        const KeyFiles keys = makeKeys(KeyMaker::ToolPlain, dir.filePath(QStringLiteral("quorvelupdater")));
        QStringList sign{QStringLiteral("sign"), QStringLiteral("--key"), keys.secretFile};
        // A case's own options take the place of the default timestamp, so the expired list
        // carries just one "--timestamp".
        sign << (c.signOptions.isEmpty() ? QStringList{QStringLiteral("--timestamp"), QString::number(now)}
                                         : c.signOptions);
        Environment environment;
        environment.now = now;
        ASSERT_EQ(publish(sign << dir.filePath(ListRelative), environment).status, ExitOk);
        // The test server takes paths as they come, without decoding "%20".
        QFile::copy(dir.filePath(QStringLiteral("setup/Orbit Setup.exe")),
                    dir.filePath(QStringLiteral("setup/Orbit%20Setup.exe")));
        test::TestHttpServer server(dir.path());
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        const QStringList verify =
            QStringList{QStringLiteral("verify"), QStringLiteral("--key"), keys.publicFile} +
            c.verifyOptions + QStringList{server.url()};

        // With a spoil step, this first run must pass, which proves that the later failure comes
        // from the damage alone. Cases without one are wrong from the start through their options,
        // so only the second run is judged.
        const ToolRun healthy = publish(verify, environment);
        if (c.spoil) {
            EXPECT_EQ(healthy.status, ExitOk) << healthy.out.toStdString();
            // The damage comes after signing and while the server runs, so the signature of the
            // list itself still holds and the fault lies in a file the list names.
            c.spoil(dir.path());
        }
        const ToolRun run = publish(verify, environment);
        EXPECT_EQ(run.status, ExitFailed);
        EXPECT_FALSE(run.lineWith(c.module, c.state).isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.out.trimmed().endsWith(QLatin1String("FAILED")));
    }
}

// The list is signed with one key and verified with the public half of another. The exit status
// alone would not tell why verify failed, so the test also looks for the "(list)" line that gives
// the reason.
TEST(PublishVerify, ASignatureByAnotherKeyIsNamed) {
    QTemporaryDir dir;
    copyDemo(dir.path());
    const KeyFiles keys = makeKeys(KeyMaker::ToolPlain, dir.path());
    QTemporaryDir otherDir;
    const KeyFiles other = makeKeys(KeyMaker::ToolPlain, otherDir.path());
    ASSERT_EQ(publish({QStringLiteral("sign"), QStringLiteral("--key"), other.secretFile,
                       dir.filePath(ListRelative)})
                  .status,
              ExitOk);
    test::TestHttpServer server(dir.path());
    const ToolRun run =
        publish({QStringLiteral("verify"), QStringLiteral("--key"), keys.publicFile, server.url()});
    EXPECT_EQ(run.status, ExitFailed);
    EXPECT_FALSE(run.lineWith(QStringLiteral("(list)"), QStringLiteral("not signed with the key")).isEmpty())
        << run.out.toStdString();
}

// Asking for help counts as success and prints to the normal output. An unknown command, or make
// without its arguments, ends with ExitUsage instead, so that a script can tell a wrong call from
// a failed one.
TEST(PublishTool, EveryCommandExplainsItself) {
    for (const char* command : {"make", "sign", "keygen", "verify"}) {
        SCOPED_TRACE(command);
        const ToolRun run = publish({QString::fromLatin1(command), QStringLiteral("--help")});
        EXPECT_EQ(run.status, ExitOk);
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: quorvel-publish ") + QLatin1String(command)));
    }
    EXPECT_EQ(publish({QStringLiteral("publish-everything")}).status, ExitUsage);
    EXPECT_EQ(publish({QStringLiteral("make")}).status, ExitUsage);
}

} // namespace
