/*
 * Carries out four publisher commands that build a list, sign it, make keys and check what is
 * published. runCommand picks the command; each one parses its options, answers --help, checks its
 * arguments and then works through the Console it is handed, which supplies streams, clock and
 * environment. fail and usage print a message and give the exit status that travels back up. The
 * commands that write prepare their result in memory before writeFile replaces a file. Signing
 * covers the list's bytes as they lie on disk, so it has to follow the last change to the list.
 */
#include "publish_tool.h"

#include "http_fetch.h"
#include "list_file.h"
#include "minisign_secret.h"

#include "download/sha256.h"
#include "model/config_list.h"
#include "model/jpeg_image.h"
#include "model/list_signature.h"
#include "model/version.h"
#include "platform/byte_source.h"
#include "platform/pe_version.h"
#include "settings/server_base_url.h"
#include "util/text.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <optional>

namespace quorvel::publish {

namespace {

// Used both as a path below the server's folder and as an address below its base, so it keeps
// forward slashes; where a native path is wanted the caller converts it.
const QString ListPath = QStringLiteral("quorvelupdater/Quorvel.txt");
const QString PasswordVariable = QStringLiteral("QUORVEL_PUBLISH_PASSWORD");
constexpr qint64 Day = 24 * 60 * 60;

const char Usage[] =
    "Usage: quorvel-publish COMMAND [OPTIONS]\n"
    "The publisher's side of Quorvel Updater: makes, signs and checks the family's list.\n"
    "\n"
    "  make     writes the list from the installers and pictures of the server's folder\n"
    "  sign     signs the list (minisign's format, with the timestamp the program checks)\n"
    "  keygen   makes a key pair in minisign's format\n"
    "  verify   checks a published list as the program would, and every file it names\n"
    "\n"
    "quorvel-publish COMMAND --help explains each. Exit status: 0 all is well, 1 something is\n"
    "wrong (the message names it), 2 the command line was not understood.\n";

// Shown by --help and after a usage mistake, as are the three texts below. An option added to
// commandMake has to be described here by hand, since the parser's own help is not used.
const char MakeHelp[] =
    "Usage: quorvel-publish make --from DIR [--list FILE] [--base-url URL] [--add ROW]... "
    "[--allow-downgrade]\n"
    "\n"
    "Writes the configuration list of the server folder DIR (what ServerBaseUrl points at): each row's\n"
    "version is read from its installer's version resource, its SHA-256 and its picture's are computed.\n"
    "Paths in the list are relative to DIR (\"%20\" stands for a blank). An existing list keeps its comment\n"
    "lines, its column order, its other columns, its encoding and its line ends; only the cells that differ\n"
    "change (and the columns widen where the table is lined up). A list that is already right is not\n"
    "written at all, so that its date, and the ETag a server makes from it, stay.\n"
    "\n"
    "  --from DIR          the server's folder\n"
    "  --list FILE         the list to update or make (default DIR/quorvelupdater/Quorvel.txt)\n"
    "  --base-url URL      the address DIR is published at; the summary prints full addresses\n"
    "  --add ROW           a new module: \"NAME|INSTALLER|PICTURE|REGISTRY KEY\" (PICTURE may be empty)\n"
    "  --allow-downgrade   take an installer older than the version the list gives (refused otherwise)\n";

const char SignHelp[] =
    "Usage: quorvel-publish sign --key FILE [--expires-in DAYS | --expires SECONDS] [--trusted-comment "
    "TEXT]\n"
    "                            [--timestamp SECONDS] [--password-file FILE] LIST\n"
    "\n"
    "Writes LIST.minisig: a signature \"minisign -V\" verifies (prehashed, BLAKE2b-512) whose trusted "
    "comment\n"
    "holds \"timestamp:SECONDS\", which the program requires and never lets go backwards, and with an\n"
    "expiry \"expires:SECONDS\", after which the program refuses the list. A time not later than that of "
    "the\n"
    "signature being replaced is refused.\n"
    "\n"
    "  --key FILE            the secret key, made by \"minisign -G\" or \"quorvel-publish keygen\"\n"
    "  --expires-in DAYS     the list expires DAYS days after its timestamp\n"
    "  --expires SECONDS     the list expires at this time (seconds since 1970, UTC)\n"
    "  --trusted-comment T   one more field of the trusted comment (no tabs or line breaks)\n"
    "  --timestamp SECONDS   the signature's time instead of now\n"
    "  --password-file FILE  the key's password is this file's first line; else $QUORVEL_PUBLISH_PASSWORD,\n"
    "                        else it is asked for (the answer is shown as it is typed)\n";

const char KeygenHelp[] =
    "Usage: quorvel-publish keygen --public FILE --secret FILE [--no-password | --password-file FILE]\n"
    "                              [--kdf interactive] [--force]\n"
    "\n"
    "Makes a key pair in minisign's format. The secret key is protected by a password (scrypt, minisign's\n"
    "own limits: 1 GiB of memory) unless --no-password; \"minisign -S\" reads it, as this tool reads keys\n"
    "made by \"minisign -G\". Prints the public key's line, for ListPublicKey.\n"
    "\n"
    "  --public FILE         where the public key goes\n"
    "  --secret FILE         where the secret key goes (readable by you alone)\n"
    "  --no-password         the secret key unencrypted, as \"minisign -G -W\"\n"
    "  --password-file FILE  the password is this file's first line; else $QUORVEL_PUBLISH_PASSWORD, else\n"
    "                        it is asked for twice\n"
    "  --kdf interactive     cheaper scrypt limits (16 MiB), for a CI key on a small machine\n"
    "  --force               replace existing files\n";

const char VerifyHelp[] =
    "Usage: quorvel-publish verify --key FILE [--not-older-than SECONDS|FILE.minisig] [--full] (URL | DIR)\n"
    "\n"
    "Does what the program does, from the outside: fetches the list from URL (ServerBaseUrl) or reads it "
    "from\n"
    "the folder DIR, checks its signature, timestamp and expiry, reads it as the program reads it, and then\n"
    "fetches every address it names: installers with a range request of one byte (whole with --full, to\n"
    "check their digests), pictures whole. Prints one line per file (module, version, address, state) and\n"
    "exits with 1 when any is wrong.\n"
    "\n"
    "  --key FILE                the public key(s), one per line as minisign writes them\n"
    "  --not-older-than T        the list's timestamp must not be older than T: seconds since 1970, or\n"
    "                            the signature file of the list you last published\n"
    "  --full                    download installers whole and check their SHA-256\n";

// Qt::UTC keeps the text the same on machines in different time zones; the inner quotes make UTC
// literal text instead of format letters. utcText(0) gives "1970-01-01 00:00:00 UTC".
QString utcText(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

// Lets the version reader take single ranges from an open file. It borrows the QFile, which must
// stay open and outlive it. read moves that file's position although it is const, so whoever reads
// on afterwards has to seek first, as examine does.
class FileByteSource final : public platform::ByteSource {
public:
    explicit FileByteSource(QFile& file)
        : m_file(file) {}
    std::uint64_t size() const override { return std::uint64_t(m_file.size()); }
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::size_t length) const override {
        // The range test comes before the vector is made, so a length it turns down costs no
        // memory.
        if (!contains(offset, length) || !m_file.seek(qint64(offset)))
            return std::nullopt;
        std::vector<std::uint8_t> bytes(length);
        // A short read counts as a failure: the caller gets exactly length bytes or nothing.
        if (m_file.read(reinterpret_cast<char*>(bytes.data()), qint64(length)) != qint64(length))
            return std::nullopt;
        return bytes;
    }

private:
    QFile& m_file;
};

// What examine learns about one file. When error is set the other members keep their defaults. A
// missing version alone is no error here, since pictures have none; factsFor decides whether it
// matters.
struct FileFacts {
    QString error; // the file cannot be read
    QString sha256;
    qint64 size = 0;
    std::optional<platform::FileVersion> version;
};

FileFacts examine(const QString& path) {
    FileFacts facts;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        facts.error = QStringLiteral("%1 cannot be read").arg(QDir::toNativeSeparators(path));
        return facts;
    }
    facts.size = file.size();
    facts.version = platform::readPeVersion(FileByteSource(file));
    // The version reader may leave the position anywhere in the file; without this seek the digest
    // could miss the bytes before it.
    file.seek(0);
    Sha256 hash;
    // Pieces of 1 MiB keep memory use the same whatever the installer's size: a file of 2.5 MiB
    // normally takes three rounds, the last one half full. The buffer can start uninitialized
    // because only the n bytes just read are hashed.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (qint64 n; (n = file.read(piece.data(), piece.size())) > 0;)
        hash.addData(piece.constData(), n);
    facts.sha256 = QString::fromLatin1(hash.hexResult());
    return facts;
}

// The file a cell names: the server maps the address, percent-decoded, to a path below its folder.
QString fileForCell(const QString& dir, const QString& cell) {
    // With dir "/srv" the cell "my%20app.exe" gives "/srv/my app.exe". The cell keeps its encoded
    // form, which is also what ServerFileUrl is given, so the decoding belongs here.
    return dir + u'/' + QUrl::fromPercentEncoding(cell.toUtf8());
}

Tversion toVersion(const platform::FileVersion& v) {
    return {v.v1, v.v2, v.v3, v.v4};
}

// As publishers write versions: trailing zero parts left out, but never "1" for 1.0.
QString versionText(const Tversion& version) {
    // A text without a dot, such as "3", becomes "3.0"; "3.1" stays as it is.
    const QString text = VersionToStr(version);
    return text.contains(u'.') ? text : text + QStringLiteral(".0");
}

// Run by each command after it has added its own options. The help option is added by hand and
// looked up by the callers, because Qt's built-in one prints and ends the process by itself, past
// the Console. They test it before their required options, so "make --help" works without --from.
bool parse(QCommandLineParser& parser, const QStringList& arguments, Console& console) {
    // Makes "-key" mean "--key"; by default Qt would read it as the short options k, e and y.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({QStringLiteral("help"), QString()});
    // QCommandLineParser takes the first entry for the program's name and skips it, but the
    // arguments arrive here without one, so a name is put back in front.
    if (!parser.parse(QStringList{QStringLiteral("quorvel-publish")} + arguments)) {
        console.err << "quorvel-publish: " << parser.errorText() << Qt::endl;
        return false;
    }
    return true;
}

// Looks in a fixed order: the password file, then the environment, then a question. twice, which
// keygen sets, matters only for the question, since only there can the answer be mistyped unseen
// by a later run. Environment and typed text become UTF-8, while the file's bytes are taken as
// they are, so for non-ASCII passwords the file has to be UTF-8 to match.
std::optional<QByteArray> readPassword(const QCommandLineParser& parser, Console& console, bool twice,
                                       QString* error) {
    if (parser.isSet(QStringLiteral("password-file"))) {
        QFile file(parser.value(QStringLiteral("password-file")));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("the password file cannot be read");
            return std::nullopt;
        }
        // Only line-end characters go, so blanks belong to the password: a line "pass " followed
        // by CR LF gives "pass " with its blank.
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return line;
    }
    const QString fromEnvironment = console.environment(PasswordVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment.toUtf8();
    // The question goes to the error stream, so redirected output stays free of it, and it is
    // flushed at once because it must appear before readLine waits.
    console.err << "Password: " << Qt::flush;
    const QString first = console.in.readLine();
    if (twice) {
        console.err << "Password (again): " << Qt::flush;
        if (console.in.readLine() != first) {
            *error = QStringLiteral("the two passwords differ");
            return std::nullopt;
        }
    }
    // At the end of the input readLine gives a null string, so a run with nothing on its input
    // ends here instead of using an empty password. With twice set the two null answers compare
    // equal and also arrive here.
    if (first.isEmpty()) {
        *error = QStringLiteral("no password was given");
        return std::nullopt;
    }
    return first.toUtf8();
}

// QSaveFile writes to a temporary file and puts it in place at commit, so a full disk or a short
// write leaves the old file as it was. The three steps share one message, and the folder has to
// exist already.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error =
        QStringLiteral("%1 cannot be written: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    return false;
}

// A new list: the program's five columns and the two digests, lined up in a box, CR LF as on Windows.
ListFile freshList() {
    // These words must stay ones the list's reader knows, since commandMake puts the result
    // through ListTable and refuses a table that is not valid.
    const QStringList headers{QStringLiteral("Application:"),  QStringLiteral("Version:"),
                              QStringLiteral("Icon file:"),    QStringLiteral("Download file:"),
                              QStringLiteral("Registry key:"), QStringLiteral("SHA-256:"),
                              QStringLiteral("Icon SHA-256:")};
    QString header = QStringLiteral("|");
    QString rule = QStringLiteral("+");
    for (const QString& word : headers) {
        // Each column is as wide as its word plus a blank on either side, which is why the rule
        // gets size + 2 dashes: "Version:" has 8 characters and gets 10. Header and rule thus have
        // equal length and their bars line up.
        header += u' ' + word + QStringLiteral(" |");
        rule += QString(word.size() + 2, u'-') + u'+';
    }
    ListFile file;
    // The last two rules enclose a body that has no rows yet. lineEnds needs one entry for each
    // line, so its 4 has to change along with this list.
    file.lines = {rule, header, rule, rule};
    file.lineEnds = QStringList(4, QStringLiteral("\r\n"));
    return file;
}

// Returns the status so that a caller can print and leave in one statement. commandMake also calls
// it just to print, once for each collected error.
int fail(Console& console, const QString& message) {
    console.err << "quorvel-publish: " << message << Qt::endl;
    return ExitFailed;
}

// For a command line that makes no sense as given; its status lets a script tell that from work
// that failed.
int usage(Console& console, const QString& message, const char* help) {
    console.err << "quorvel-publish: " << message << "\n\n" << help << Qt::flush;
    return ExitUsage;
}

// Edits a copy of the list in memory and writes it at the end, so an early return leaves the disk
// as it was. Listed rows are updated first, then the --add rows follow. Both take their values
// from factsFor, which collects errors instead of stopping, so that one run can report the
// problems of several rows.
int commandMake(const QStringList& arguments, Console& console) {
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("from"), QString(), QStringLiteral("DIR")},
                       {QStringLiteral("list"), QString(), QStringLiteral("FILE")},
                       {QStringLiteral("base-url"), QString(), QStringLiteral("URL")},
                       {QStringLiteral("add"), QString(), QStringLiteral("ROW")},
                       {QStringLiteral("allow-downgrade"), QString()}});
    if (!parse(parser, arguments, console))
        return ExitUsage;
    if (parser.isSet(QStringLiteral("help"))) {
        console.out << MakeHelp << Qt::flush;
        return ExitOk;
    }
    if (!parser.positionalArguments().isEmpty() || !parser.isSet(QStringLiteral("from")))
        return usage(console, QStringLiteral("make needs --from DIR and nothing else besides options"),
                     MakeHelp);
    const QString dir = parser.value(QStringLiteral("from"));
    if (!QFileInfo(dir).isDir())
        return fail(console, QStringLiteral("%1 is not a folder").arg(dir));
    const QString listPath = QDir::toNativeSeparators(
        parser.isSet(QStringLiteral("list")) ? parser.value(QStringLiteral("list")) : dir + u'/' + ListPath);
    // Empty stands for no address given, so an address that ServerBaseUrlFrom refuses has to be
    // reported here; later it would look as if the option were missing.
    QString baseUrl;
    if (parser.isSet(QStringLiteral("base-url"))) {
        baseUrl = ServerBaseUrlFrom(parser.value(QStringLiteral("base-url")));
        if (baseUrl.isEmpty())
            return usage(console, QStringLiteral("--base-url needs an http or https address"), MakeHelp);
    }
    const bool allowDowngrade = parser.isSet(QStringLiteral("allow-downgrade"));

    QString error;
    // Decides two things later on: only a fresh list may change its encoding, and original stays
    // empty for it, so it cannot be mistaken for a list that is up to date.
    const bool fresh = !QFileInfo::exists(listPath);
    QByteArray original;
    ListFile file = freshList();
    if (!fresh) {
        QFile in(listPath);
        if (!in.open(QIODevice::ReadOnly))
            return fail(console, QStringLiteral("%1 cannot be read").arg(listPath));
        original = in.readAll();
        const auto read = readListFile(original, &error);
        if (!read)
            return fail(console, QStringLiteral("%1: %2").arg(listPath, error));
        file = *read;
    }
    // The table edits file through a reference, so file has to live as long as the table does;
    // writeListFile further down picks the edits up from it.
    ListTable table(file);
    // Tested before valid(), so that a list over a limit gets the message naming the limit.
    // Carriage returns in that text would send a terminal back to the start of the line, so they
    // become blanks.
    if (table.table().exceeded != ConfigLimit::none)
        return fail(console, tooLargeMessage(table.table().exceeded).replace(u'\r', u' '));
    // Past this point the five required columns exist and table.field gives at least 1 for them;
    // the --add code relies on that when it subtracts 1.
    if (!table.valid())
        return fail(console,
                    QStringLiteral("%1 holds no table the program reads: its header needs Application:, "
                                   "Version:, Icon file:, Download file: and Registry key:")
                        .arg(listPath));
    // A list without digest columns gets them here. New columns go to the end, so the field
    // numbers already taken, shaField among them, stay right when the second one is added.
    const int shaField =
        table.field(ct_sha256) ? table.field(ct_sha256) : table.addColumn(QStringLiteral("SHA-256:"));
    const int iconShaField = table.field(ct_iconsha256) ? table.field(ct_iconsha256)
                                                        : table.addColumn(QStringLiteral("Icon SHA-256:"));

    // Both are kept back until the rows are done: errors stop the write, and the summary is
    // printed only when the result has passed its checks.
    QStringList errors;
    QStringList summary;
    // The installer's version and digest, and the picture's digest, for one module.
    struct Facts {
        QString version; // empty: keep the cell
        QString sha256;
        QString iconSha256;
    };
    // Works out what a row's cells should hold from the files its installer and picture cells
    // name. listed is the version cell as it stands, empty for an --add row. Problems go to errors
    // and the answer is nullopt, but the picture is still examined after a bad installer, so both
    // are reported together. An empty cell gives an empty digest, which clears an old one from the
    // row.
    const auto factsFor = [&](const QString& name, const QString& installer, const QString& picture,
                              const QString& listed) -> std::optional<Facts> {
        Facts facts;
        bool ok = true;
        if (!installer.isEmpty()) {
            const FileFacts found = examine(fileForCell(dir, installer));
            if (!found.error.isEmpty()) {
                errors << QStringLiteral("%1: the installer %2").arg(name, found.error);
                ok = false;
            } else if (!found.version) {
                errors << QStringLiteral("%1: %2 has no version resource").arg(name, installer);
                ok = false;
            } else {
                const Tversion version = toVersion(*found.version);
                const Tversion old = StrToVersion(listed);
                if (version.v1 > 99 || version.v2 > 99 || version.v3 > 99 || version.v4 > 99) {
                    errors << QStringLiteral(
                                  "%1: %2 is version %3.%4.%5.%6; the program reads parts up to 99 only")
                                  .arg(name, installer)
                                  .arg(version.v1)
                                  .arg(version.v2)
                                  .arg(version.v3)
                                  .arg(version.v4);
                    ok = false;
                } else if (VersionLess(version, old) && !allowDowngrade) {
                    // With 2.1 listed, an installer of version 2.0.5 ends here unless the option
                    // is given; an equal version passes and only has its digest refreshed.
                    errors << QStringLiteral("%1: %2 is version %3, older than the %4 the list gives "
                                             "(--allow-downgrade takes it)")
                                  .arg(name, installer, VersionToStr(version), VersionToStr(old));
                    ok = false;
                } else if (!(version == old) || listed.isEmpty()) {
                    // Set only when the cell has to change. An equal version keeps the cell's own
                    // spelling, so that a list which is right stays the same byte for byte. The
                    // test for an empty cell fills in a new row even when its version equals what
                    // StrToVersion makes of no text.
                    facts.version = versionText(version);
                }
                facts.sha256 = found.sha256;
            }
        }
        if (!picture.isEmpty()) {
            const FileFacts found = examine(fileForCell(dir, picture));
            if (!found.error.isEmpty()) {
                errors << QStringLiteral("%1: the picture %2").arg(name, found.error);
                ok = false;
            } else if (found.size > MaxJpegBytes) {
                errors << QStringLiteral("%1: %2 is larger than the %3 bytes the program takes for a picture")
                              .arg(name, picture)
                              .arg(MaxJpegBytes);
                ok = false;
            }
            facts.iconSha256 = found.sha256;
        }
        return ok ? std::optional<Facts>(facts) : std::nullopt;
    };
    // For the summary only: without --base-url it shows the cell as the list has it. The list
    // keeps its relative paths either way.
    const auto address = [&baseUrl](const QString& cell) {
        return baseUrl.isEmpty() || cell.isEmpty() ? cell : ServerFileUrl(baseUrl, cell);
    };

    for (int row = 0; row < table.rowCount(); ++row) {
        const QString name = table.cell(row, table.field(ct_appname));
        const QString installer = table.cell(row, table.field(ct_downloadfile));
        const QString listed = table.cell(row, table.field(ct_version));
        // A row that fails is skipped and the loop goes on to find further errors; edits already
        // made to other rows then never reach the disk.
        const auto facts = factsFor(name, installer, table.cell(row, table.field(ct_iconfile)), listed);
        if (!facts)
            continue;
        bool changed = false;
        // Comparing first is what lets a right list come out unchanged: setCell runs only for a
        // cell that differs, and changed tells the summary about it.
        const auto set = [&](int field, const QString& text) {
            if (table.cell(row, field) != text) {
                table.setCell(row, field, text);
                changed = true;
            }
        };
        // An empty version means keep the cell, while empty digests are meant and clear theirs.
        if (!facts->version.isEmpty())
            set(table.field(ct_version), facts->version);
        set(shaField, facts->sha256);
        set(iconShaField, facts->iconSha256);
        summary << QStringLiteral("%1\t%2\t%3\t%4")
                       .arg(name, table.cell(row, table.field(ct_version)), address(installer),
                            changed ? QStringLiteral("updated") : QStringLiteral("unchanged"));
    }

    // Runs after the update loop, so a new row's files are not examined twice. A malformed ROW can
    // return at once with the usage status, since nothing has been written yet.
    for (const QString& spec : parser.values(QStringLiteral("add"))) {
        const QStringList parts = spec.split(u'|');
        // Four parts mean exactly three bars: "App|app.exe||KEY" passes with an empty picture, and
        // the registry key may be empty as well. A value cannot contain a bar, as it would count
        // as one more separator.
        if (parts.size() != 4 || trimControl(parts[0]).isEmpty() || trimControl(parts[1]).isEmpty())
            return usage(console,
                         QStringLiteral("--add \"%1\" is not NAME|INSTALLER|PICTURE|REGISTRY KEY").arg(spec),
                         MakeHelp);
        QStringList cells;
        for (const QString& part : parts)
            cells << trimControl(part);
        // An existing row is left to the update loop above; adding it again would give two rows
        // with one name.
        bool listed = false;
        for (int row = 0; row < table.rowCount(); ++row)
            listed = listed || sameTextAscii(table.cell(row, table.field(ct_appname)), cells[0]);
        if (listed) {
            errors << QStringLiteral("%1: already in the list; leave out --add to update it").arg(cells[0]);
            continue;
        }
        // The empty listed version leaves nothing to compare with, so factsFor fills in the
        // version whenever the installer passes. parts[1] was checked above, so there is an
        // installer to read it from.
        const auto facts = factsFor(cells[0], cells[1], cells[2], QString());
        if (!facts)
            continue;
        // Fields count from 1 and this list from 0, hence the subtractions. Going through
        // table.field puts each value in its place whatever the column order, and columns not set
        // here stay empty.
        QStringList row(table.fieldCount());
        row[table.field(ct_appname) - 1] = cells[0];
        row[table.field(ct_version) - 1] = facts->version;
        row[table.field(ct_downloadfile) - 1] = cells[1];
        row[table.field(ct_iconfile) - 1] = cells[2];
        row[table.field(ct_registrykey) - 1] = cells[3];
        row[shaField - 1] = facts->sha256;
        row[iconShaField - 1] = facts->iconSha256;
        table.addRow(row);
        summary << QStringLiteral("%1\t%2\t%3\tadded").arg(cells[0], facts->version, address(cells[1]));
    }

    if (!errors.isEmpty()) {
        for (const QString& message : errors)
            fail(console, message);
        console.err << "quorvel-publish: nothing was written." << Qt::endl;
        return ExitFailed;
    }

    std::optional<QByteArray> bytes = writeListFile(file, &error);
    // A fresh list starts in the ANSI code page, ListFile's default, and moves to UTF-8 only when
    // writing it that way fails. An existing list keeps its encoding, so the same character ends
    // in an error there.
    if (!bytes && fresh) {
        file.encoding = ListEncoding::Utf8;
        bytes = writeListFile(file, &error);
    }
    if (!bytes)
        return fail(console, QStringLiteral("%1: %2").arg(listPath, error));
    // What the program will read must be what was meant: the same rows, in the same table.
    const ConfigTable reread = readConfiguration(decodeConfigurationText(*bytes));
    // A row count that differs means that some text in a cell changed how the table is split.
    if (!reread.valid || reread.rows.size() != table.rowCount())
        return fail(console,
                    QStringLiteral("the list as written would not read back as the same table; nothing was "
                                   "written"));

    for (const QString& line : summary) {
        // The tabs only carry the fields from the loops above to this one. The first two are
        // padded to 20 and 10 characters; a longer text pushes the rest to the right and is not
        // cut.
        const QStringList fields = line.split(u'\t');
        console.out << fields[0].leftJustified(20) << ' ' << fields[1].leftJustified(10) << ' ' << fields[2]
                    << "  " << fields[3] << '\n';
    }
    // Compares bytes, so line ends and encoding count too. For a fresh list original is empty and
    // the comparison fails, which gets the new list written.
    if (*bytes == original) {
        console.out << listPath << " is up to date; it was not written." << Qt::endl;
        return ExitOk;
    }
    // A fresh list may belong in a folder that does not exist yet, and QSaveFile makes none. A
    // failure here shows up in writeFile, which then cannot open its file.
    QDir().mkpath(QFileInfo(listPath).absolutePath());
    if (!writeFile(listPath, *bytes, &error))
        return fail(console, error);
    console.out << "Wrote " << listPath << ". Sign it again: quorvel-publish sign --key FILE " << listPath
                << Qt::endl;
    return ExitOk;
}

// Signs the list's bytes exactly as they lie on the disk and writes the signature beside it; the
// list itself is not touched. Options are checked before the key is opened, so a mistyped one is
// reported before a password is asked for. The signature is written last, after it has been
// verified in memory.
int commandSign(const QStringList& arguments, Console& console) {
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("key"), QString(), QStringLiteral("FILE")},
                       {QStringLiteral("password-file"), QString(), QStringLiteral("FILE")},
                       {QStringLiteral("trusted-comment"), QString(), QStringLiteral("TEXT")},
                       {QStringLiteral("expires-in"), QString(), QStringLiteral("DAYS")},
                       {QStringLiteral("expires"), QString(), QStringLiteral("SECONDS")},
                       {QStringLiteral("timestamp"), QString(), QStringLiteral("SECONDS")}});
    if (!parse(parser, arguments, console))
        return ExitUsage;
    if (parser.isSet(QStringLiteral("help"))) {
        console.out << SignHelp << Qt::flush;
        return ExitOk;
    }
    if (parser.positionalArguments().size() != 1 || !parser.isSet(QStringLiteral("key")))
        return usage(console, QStringLiteral("sign needs --key FILE and the list"), SignHelp);
    const QString listPath = parser.positionalArguments().constFirst();

    // Gives the fallback for an option that is not set, and nothing for text that is no number, is
    // negative or does not fit 64 bits, so callers can tell a bad value from a missing option.
    const auto number = [&parser](const QString& option, qint64 fallback) -> std::optional<qint64> {
        if (!parser.isSet(option))
            return fallback;
        bool ok = false;
        const qint64 value = parser.value(option).toLongLong(&ok);
        return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
    };
    // What follows measures from this value and not from the clock: with --timestamp, the days of
    // --expires-in count from the given time.
    const std::optional<qint64> timestamp = number(QStringLiteral("timestamp"), console.now());
    if (!timestamp)
        return usage(console, QStringLiteral("--timestamp needs seconds since 1970"), SignHelp);
    std::optional<qint64> expiry;
    if (parser.isSet(QStringLiteral("expires-in")) && parser.isSet(QStringLiteral("expires")))
        return usage(console, QStringLiteral("give --expires-in or --expires, not both"), SignHelp);
    if (parser.isSet(QStringLiteral("expires-in"))) {
        const auto days = number(QStringLiteral("expires-in"), 0);
        if (!days || *days == 0)
            return usage(console, QStringLiteral("--expires-in needs a number of days"), SignHelp);
        // With a timestamp of 1000000 and --expires-in 2 this is 1000000 + 2 * 86400 = 1172800.
        expiry = *timestamp + *days * Day;
    } else if (parser.isSet(QStringLiteral("expires"))) {
        // The fallback 0 is not used, as the option is set. An expiry equal to the timestamp is
        // refused as well, because commandVerify counts a list as expired from that second on.
        expiry = number(QStringLiteral("expires"), 0);
        if (!expiry || *expiry <= *timestamp)
            return usage(console, QStringLiteral("--expires needs a time after the signature's"), SignHelp);
    }
    // Tabs separate the fields of the trusted comment and a line end closes it, so either would
    // split this field. A second field starting with timestamp: or expires: could be taken for the
    // real one. Without the option extra is empty and passes.
    const QString extra = parser.value(QStringLiteral("trusted-comment"));
    if (extra.contains(u'\t') || extra.contains(u'\n') || extra.contains(u'\r') ||
        extra.startsWith(QLatin1String("timestamp:")) || extra.startsWith(QLatin1String("expires:")))
        return usage(console,
                     QStringLiteral("--trusted-comment must be one field: no tab or line break, and not "
                                    "timestamp: or expires:"),
                     SignHelp);

    QFile keyFile(parser.value(QStringLiteral("key")));
    if (!keyFile.open(QIODevice::ReadOnly))
        return fail(console, QStringLiteral("the key %1 cannot be read").arg(keyFile.fileName()));
    const QByteArray keyBytes = keyFile.readAll();
    QString error;
    std::optional<QByteArray> password;
    // Asking only for an encrypted key lets an unencrypted one sign without a prompt. A file that
    // is no key at all also gives false here, and readMinisignSecretKey then says what is wrong.
    if (secretKeyEncrypted(keyBytes)) {
        password = readPassword(parser, console, false, &error);
        if (!password)
            return fail(console, error);
    }
    const auto key = readMinisignSecretKey(keyBytes, password, &error);
    if (!key)
        return fail(console, QStringLiteral("%1: %2").arg(keyFile.fileName(), error));

    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly))
        return fail(console, QStringLiteral("%1 cannot be read").arg(listPath));
    const QByteArray data = list.readAll();
    const QString signaturePath = listPath + QStringLiteral(".minisig");
    QFile previous(signaturePath);
    // An earlier signature of the same list sets the lower bound for the new time; the first
    // signing finds none and goes on. The comparison is <=, so signing twice within one second is
    // refused as well.
    if (previous.open(QIODevice::ReadOnly)) {
        const auto signature = readMinisignSignature(previous.readAll());
        const auto before = signature ? trustedTimestamp(signature->trustedComment) : std::nullopt;
        if (before && *timestamp <= *before)
            return fail(console,
                        QStringLiteral("the signature being replaced has the time %1 (%2); the new one's, %3 "
                                       "(%4), must be later, or the program takes the new list for a "
                                       "replayed old one. Nothing was written.")
                            .arg(*before)
                            .arg(utcText(*before))
                            .arg(*timestamp)
                            .arg(utcText(*timestamp)));
    }

    // Builds the comment the signature will cover, for example "timestamp:1000000",
    // "expires:1172800" and "file:Quorvel.txt" joined by tabs, with the extra field last.
    // commandVerify reads the first two back through trustedTimestamp and trustedExpiry.
    QByteArray comment = "timestamp:" + QByteArray::number(*timestamp);
    if (expiry)
        comment += "\texpires:" + QByteArray::number(*expiry);
    comment += "\tfile:" + QFileInfo(listPath).fileName().toUtf8();
    if (!extra.isEmpty())
        comment += '\t' + extra.toUtf8();
    const QByteArray signatureFile = signMinisign(data, *key, comment);
    // Parses the finished text again and checks it with the public half of the key, so a signature
    // that does not verify never replaces the one on disk.
    const auto check = readMinisignSignature(signatureFile);
    if (!check || !verifyMinisign(data, *check, key->publicKey()))
        return fail(console, QStringLiteral("the new signature does not verify; nothing was written"));
    if (!writeFile(signaturePath, signatureFile, &error))
        return fail(console, error);
    console.out << "Signed " << listPath << " with key " << keyIdText(key->keyId) << ": timestamp "
                << utcText(*timestamp);
    if (expiry)
        console.out << ", expires " << utcText(*expiry);
    console.out << ".\nWrote " << signaturePath << '.' << Qt::endl;
    return ExitOk;
}

// Refuses existing targets and gets the password before it makes the key pair. The secret key is
// written first: when that fails, no new public key is left behind without its secret half.
int commandKeygen(const QStringList& arguments, Console& console) {
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("public"), QString(), QStringLiteral("FILE")},
                       {QStringLiteral("secret"), QString(), QStringLiteral("FILE")},
                       {QStringLiteral("password-file"), QString(), QStringLiteral("FILE")},
                       {QStringLiteral("kdf"), QString(), QStringLiteral("LIMITS")},
                       {QStringLiteral("no-password"), QString()},
                       {QStringLiteral("force"), QString()}});
    if (!parse(parser, arguments, console))
        return ExitUsage;
    if (parser.isSet(QStringLiteral("help"))) {
        console.out << KeygenHelp << Qt::flush;
        return ExitOk;
    }
    if (!parser.positionalArguments().isEmpty() || !parser.isSet(QStringLiteral("public")) ||
        !parser.isSet(QStringLiteral("secret")))
        return usage(console, QStringLiteral("keygen needs --public FILE and --secret FILE"), KeygenHelp);
    KeyProtection protection;
    if (parser.isSet(QStringLiteral("kdf"))) {
        if (parser.value(QStringLiteral("kdf")) != QLatin1String("interactive"))
            return usage(console, QStringLiteral("--kdf takes \"interactive\""), KeygenHelp);
        // Operations come first, then memory: 16777216 bytes are 16 MiB. Both values are stored in
        // the key file, so reading the key later needs no matching option.
        protection = {524288, 16777216}; // libsodium's scrypt "interactive" limits
    }
    const QString publicPath = parser.value(QStringLiteral("public"));
    const QString secretPath = parser.value(QStringLiteral("secret"));
    if (!parser.isSet(QStringLiteral("force"))) {
        // Both paths are tested before anything is written, so a refusal leaves neither half
        // behind.
        for (const QString& path : {publicPath, secretPath}) {
            if (QFileInfo::exists(path))
                return fail(console, QStringLiteral("%1 exists; --force replaces it").arg(path));
        }
    }
    QString error;
    // Stays without a value for --no-password, which is how makeMinisignKeyPair knows to leave the
    // secret key unencrypted. Otherwise a typed password is asked for twice, since a slip would
    // make the new key unusable.
    std::optional<QByteArray> password;
    if (!parser.isSet(QStringLiteral("no-password"))) {
        password = readPassword(parser, console, true, &error);
        if (!password)
            return fail(console, error);
    }
    const MinisignKeyFiles files = makeMinisignKeyPair(password, protection);
    if (!writeFile(secretPath, files.secretFile, &error))
        return fail(console, error);
    QFile::setPermissions(secretPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!writeFile(publicPath, files.publicFile, &error))
        return fail(console, error);
    // The file's first line is the comment, so index 1 is the base64 line.
    console.out << files.publicFile.split('\n').value(1) << Qt::endl;
    return ExitOk;
}

// Prints one line for each thing checked and remembers whether one of them was wrong. line never
// sets failed back to false, so a good line after a bad one cannot hide it; commandVerify takes
// its last word and exit status from it.
struct Report {
    Console& console;
    bool failed = false;

    void line(const QString& module, const QString& version, const QString& address, const QString& state,
              bool ok) {
        console.out << module.leftJustified(20) << ' ' << version.leftJustified(10) << ' ' << address << "  "
                    << state << '\n';
        failed = failed || !ok;
    }
};

// Goes from the list to the files it names. A list that cannot be fetched or holds no table ends
// the run, for there are no rows to follow. A missing, wrong or expired signature is reported and
// the files are still checked, so one run shows both kinds of trouble.
int commandVerify(const QStringList& arguments, Console& console) {
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("key"), QString(), QStringLiteral("FILE")},
                       {QStringLiteral("not-older-than"), QString(), QStringLiteral("T")},
                       {QStringLiteral("full"), QString()}});
    if (!parse(parser, arguments, console))
        return ExitUsage;
    if (parser.isSet(QStringLiteral("help"))) {
        console.out << VerifyHelp << Qt::flush;
        return ExitOk;
    }
    if (parser.positionalArguments().size() != 1 || !parser.isSet(QStringLiteral("key")))
        return usage(console, QStringLiteral("verify needs --key FILE and a URL or a folder"), VerifyHelp);
    QFile keyFile(parser.value(QStringLiteral("key")));
    if (!keyFile.open(QIODevice::ReadOnly))
        return fail(console, QStringLiteral("the key %1 cannot be read").arg(keyFile.fileName()));
    const std::vector<MinisignPublicKey> keys =
        readMinisignPublicKeys(QString::fromLatin1(keyFile.readAll()));
    if (keys.empty())
        return fail(console, QStringLiteral("%1 holds no minisign public key").arg(keyFile.fileName()));
    std::optional<qint64> notBefore;
    if (parser.isSet(QStringLiteral("not-older-than"))) {
        const QString value = parser.value(QStringLiteral("not-older-than"));
        bool ok = false;
        // The value is tried as a number first, so a signature file whose name is only digits has
        // to be given with a path, such as "./123". For other text the 0 stored here is replaced
        // by the file's timestamp or by nothing, and nothing means a usage error.
        notBefore = value.toLongLong(&ok);
        if (!ok) {
            QFile signature(value);
            const auto parsed = signature.open(QIODevice::ReadOnly)
                                    ? readMinisignSignature(signature.readAll())
                                    : std::nullopt;
            notBefore = parsed ? trustedTimestamp(parsed->trustedComment) : std::nullopt;
            if (!notBefore)
                return usage(
                    console,
                    QStringLiteral("--not-older-than: %1 is neither seconds nor a signature file with a "
                                   "timestamp")
                        .arg(value),
                    VerifyHelp);
        }
    }
    const bool full = parser.isSet(QStringLiteral("full"));

    const QString source = parser.positionalArguments().constFirst();
    // The scheme alone, in upper or lower case, decides between server and folder; a bare host
    // name is looked for as a folder.
    const bool remote = source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                        source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    const QString base = remote ? ServerBaseUrlFrom(source) : source;
    if (remote && base.isEmpty())
        return usage(console, QStringLiteral("%1 is no address the program takes as its server").arg(source),
                     VerifyHelp);
    if (!remote && !QFileInfo(source).isDir())
        return fail(console, QStringLiteral("%1 is neither an http(s) address nor a folder").arg(source));
    const auto where = [&](const QString& cell) {
        return remote ? ServerFileUrl(base, cell) : QDir::toNativeSeparators(fileForCell(base, cell));
    };
    // A whole file, from the server or the folder; error says why not.
    const auto get = [&](const QString& cell, qint64 limit, QString* error) -> QByteArray {
        // error has to be empty when get is called, since it is set only on failure. Callers must
        // test it and not the body: an empty file is a valid answer, and a body may come back
        // along with an HTTP error. In a folder, a file of exactly limit bytes still passes.
        if (!remote) {
            QFile file(fileForCell(base, cell));
            if (!file.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("missing");
                return {};
            }
            if (file.size() > limit) {
                *error = QStringLiteral("larger than %1 bytes").arg(limit);
                return {};
            }
            return file.readAll();
        }
        const FetchResult result = fetch({ServerFileUrl(base, cell), false, limit, {}});
        if (!result.error.isEmpty())
            *error = QStringLiteral("unreachable: %1").arg(result.error);
        else if (result.status != 200)
            *error = QStringLiteral("dead: HTTP %1").arg(result.status);
        return result.body;
    };

    Report report{console};
    QString error;
    // The limits are 16 MiB for the list and 1 MiB for its signature. An error here ends the run;
    // the signature gets an error of its own, so that its loss does not.
    const QByteArray list = get(ListPath, 16 << 20, &error);
    if (!error.isEmpty()) {
        report.line(QStringLiteral("(list)"), QString(), where(ListPath), error, false);
        console.out << "FAILED" << Qt::endl;
        return ExitFailed;
    }
    QString signatureError;
    const QByteArray signature = get(ListPath + QStringLiteral(".minisig"), 1 << 20, &signatureError);
    // Holds a value only when the signature was fetched and verified, so timestamp and expiry
    // below come from signed text and never from an unverified comment.
    const auto comment =
        signatureError.isEmpty() ? verifiedTrustedComment(list, signature, keys) : std::nullopt;
    // -1: none.
    const qint64 timestamp = comment ? trustedTimestamp(*comment).value_or(-1) : -1;
    const qint64 expiry = comment ? trustedExpiry(*comment).value_or(-1) : -1;
    const qint64 now = console.now();
    // The first reason that applies is the one reported, and later tests rely on earlier ones: the
    // age comparison needs a timestamp that is there. The expiry second itself already counts as
    // expired, while a timestamp equal to --not-older-than passes.
    QString listState;
    bool listOk = false;
    if (!signatureError.isEmpty())
        listState = QStringLiteral("signature %1").arg(signatureError);
    else if (!comment)
        listState = QStringLiteral("not signed with the key");
    else if (timestamp < 0)
        listState = QStringLiteral("signed, but without a timestamp: the program refuses it");
    else if (expiry >= 0 && now >= expiry)
        listState = QStringLiteral("expired at %1: the program refuses it").arg(utcText(expiry));
    else if (notBefore && timestamp < *notBefore)
        listState =
            QStringLiteral("older: signed at %1, before %2").arg(utcText(timestamp), utcText(*notBefore));
    else {
        listOk = true;
        listState = QStringLiteral("signed at %1").arg(utcText(timestamp));
        // Whole days from two days up, hours below that, both rounded down: 172800 seconds left
        // give "2 days", 172799 give "47 hours".
        if (expiry >= 0)
            listState +=
                QStringLiteral(", expires %1 (in %2)")
                    .arg(utcText(expiry), expiry - now >= 2 * Day
                                              ? QStringLiteral("%1 days").arg((expiry - now) / Day)
                                              : QStringLiteral("%1 hours").arg((expiry - now) / 3600));
        else
            listState += QStringLiteral(", no expiry");
    }
    report.line(QStringLiteral("(list)"), QString(), where(ListPath), listState, listOk);

    const ConfigTable table = readConfiguration(decodeConfigurationText(list));
    if (table.exceeded != ConfigLimit::none || !table.valid) {
        report.line(QStringLiteral("(list)"), QString(), where(ListPath),
                    table.exceeded != ConfigLimit::none ? tooLargeMessage(table.exceeded).replace(u'\r', u' ')
                                                        : QStringLiteral("no table the program reads"),
                    false);
        console.out << "FAILED" << Qt::endl;
        return ExitFailed;
    }

    // Each row gives a line for its installer and, when it names one, a line for its picture. The
    // installer's branches run from the cheapest verdict to the dearest: no file, no digest, a
    // small request, the whole file.
    for (const ConfigRow& row : table.rows) {
        const QString version = versionText(row.version);
        if (row.downloadfile.isEmpty()) {
            report.line(row.appname, version, QStringLiteral("-"), QStringLiteral("no installer"), true);
        } else if (row.sha256.isEmpty()) {
            report.line(row.appname, version, where(row.downloadfile),
                        QStringLiteral("no digest: the program refuses to download it"), false);
        } else if (remote && !full) {
            // true asks for the range request, which spares fetching the installer whole. A server
            // that honours ranges answers 206 and one that ignores them answers 200, so both
            // count, but only with a size above 0. The digest is not checked in this branch, and
            // the line does not claim it.
            const FetchResult result = fetch({ServerFileUrl(base, row.downloadfile), true, 1 << 20, {}});
            const bool ok =
                result.error.isEmpty() && (result.status == 206 || result.status == 200) && result.size > 0;
            report.line(row.appname, version, where(row.downloadfile),
                        !result.error.isEmpty() ? QStringLiteral("unreachable: %1").arg(result.error)
                        : !ok                   ? QStringLiteral("dead: HTTP %1").arg(result.status)
                                                : QStringLiteral("ok, %1 bytes").arg(result.size),
                        ok);
        } else {
            // Reached with --full, and for a folder even without it. state stays empty as long as
            // nothing is wrong, and the report line takes that emptiness as ok.
            qint64 size = 0;
            QString state;
            if (remote) {
                // The digest is fed piece by piece through the callback, so this code keeps no
                // copy of the installer. The status is tested before the digest, because the page
                // that comes with a 404 would only show up as a misleading wrong digest.
                Sha256 hash;
                const FetchResult result =
                    fetch({ServerFileUrl(base, row.downloadfile), false, 0,
                           [&hash](const char* data, qsizetype n) { hash.addData(data, n); }});
                size = result.received;
                const QString digest = QString::fromLatin1(hash.hexResult());
                if (!result.error.isEmpty())
                    state = QStringLiteral("unreachable: %1").arg(result.error);
                else if (result.status != 200)
                    state = QStringLiteral("dead: HTTP %1").arg(result.status);
                else if (digest != row.sha256)
                    state = QStringLiteral("wrong digest: %1").arg(digest);
            } else {
                // examine's error carries the path, which the report line shows already, so it is
                // shortened to one word.
                const FileFacts facts = examine(fileForCell(base, row.downloadfile));
                size = facts.size;
                if (!facts.error.isEmpty())
                    state = QStringLiteral("missing");
                else if (facts.sha256 != row.sha256)
                    state = QStringLiteral("wrong digest: %1").arg(facts.sha256);
            }
            report.line(row.appname, version, where(row.downloadfile),
                        state.isEmpty() ? QStringLiteral("ok, %1 bytes, digest matches").arg(size) : state,
                        state.isEmpty());
        }
        if (row.iconfile.isEmpty())
            continue;
        // Starts empty because get reports through it, and then takes the digest's verdict too;
        // empty still means ok at the end. A picture that arrived but has no digest in the list
        // therefore counts as wrong.
        QString state;
        const QByteArray picture = get(row.iconfile, MaxJpegBytes, &state);
        if (state.isEmpty()) {
            Sha256 hash;
            hash.addData(picture.constData(), picture.size());
            const QString digest = QString::fromLatin1(hash.hexResult());
            if (row.iconsha256.isEmpty())
                state = QStringLiteral("no digest: the program does not fetch it for a new module");
            else if (digest != row.iconsha256)
                state = QStringLiteral("wrong digest: %1").arg(digest);
        }
        report.line(row.appname, version, where(row.iconfile),
                    state.isEmpty() ? QStringLiteral("ok, %1 bytes, digest matches").arg(picture.size())
                                    : state,
                    state.isEmpty());
    }
    // failed includes the list's own line, so a run whose files are all right still ends in FAILED
    // when the signature was not.
    console.out << (report.failed ? "FAILED" : "OK") << Qt::endl;
    return report.failed ? ExitFailed : ExitOk;
}

} // namespace

// value(0) gives an empty string when there are no arguments, so a bare call reaches the last
// branch and gets the usage text. status starts as ExitUsage and keeps that value there.
int runCommand(const QStringList& arguments, Console console) {
    const QString command = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    int status = ExitUsage;
    if (command == QLatin1String("make"))
        status = commandMake(rest, console);
    else if (command == QLatin1String("sign"))
        status = commandSign(rest, console);
    else if (command == QLatin1String("keygen"))
        status = commandKeygen(rest, console);
    else if (command == QLatin1String("verify"))
        status = commandVerify(rest, console);
    else if (command == QLatin1String("help") || command == QLatin1String("--help") ||
             command == QLatin1String("-h")) {
        console.out << Usage << Qt::flush;
        status = ExitOk;
    } else {
        console.err << (command.isEmpty()
                            ? QStringLiteral("quorvel-publish: no command")
                            : QStringLiteral("quorvel-publish: unknown command \"%1\"").arg(command))
                    << "\n\n"
                    << Usage << Qt::flush;
    }
    // Report lines end in a plain newline, which does not flush a QTextStream, so what is still
    // buffered is written here before the status goes back to the caller.
    console.out.flush();
    console.err.flush();
    return status;
}

} // namespace quorvel::publish
