/*
 * Runs one command of a tool modelled on reg.exe against a platform::Registry and returns 0 for
 * success or 1 for an error or a refusal. runCommand() builds a Runner, which matches the verb
 * with kCommands, sorts the arguments into Options by that command's lists, opens the registry if
 * none was handed in, and calls the handler. Key arguments become paths relative to the root. The
 * reading commands use openKey() and walk(); the changing ones check their input and ask where
 * needed first, then work between beginTransaction() and commit().
 */
#include "reg_tool.h"

#include "reg_file.h"

#include "util/text.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <functional>

namespace quorvel::regtool {

namespace {

const QString kNotFound =
    QStringLiteral("The system was unable to find the specified registry key or value.");
const QString kSuccess = QStringLiteral("The operation completed successfully.");
const QString kIndent = QStringLiteral("    ");

// Shown when /t names something else. valueToAdd() does its own comparisons, so a new type has to
// be added in both places; it also takes the two endian spellings of REG_DWORD, which are not
// listed here.
const QString kTypes =
    QStringLiteral("REG_SZ | REG_EXPAND_SZ | REG_MULTI_SZ | REG_DWORD | REG_QWORD | REG_BINARY | REG_NONE");

const QString kUsage = QStringLiteral(
    "Usage:\n"
    "  quorvel-reg query KEY [/v NAME | /ve] [/s]\n"
    "  quorvel-reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  quorvel-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  quorvel-reg export KEY FILE [/y]\n"
    "  quorvel-reg import FILE\n"
    "  quorvel-reg COMMAND /?   help on one command\n"
    "KEY is HKCU\\... or HKEY_CURRENT_USER\\...; FILE is a regedit text file (5.00 or REGEDIT4).\n"
    "/reg:32 and /reg:64 are accepted: there is one view of the registry here.\n");

// What parseOptions() makes of the command line. The optional members keep an option that was not
// given apart from one given with an empty text: without valueName, delete takes the whole key or,
// with /va, all its values, while an empty valueName means the default value.
struct Options {
    QStringList positional;
    std::optional<QString> valueName; // /v NAME, or the empty name for /ve
    bool allValues = false;           // /va
    std::optional<QString> type;      // /t
    std::optional<QString> data;      // /d
    std::optional<QString> separator; // /s SEPARATOR of add
    bool force = false;               // /f, /y
    bool recursive = false;           // /s of query
};

// One row of the table that drives the parsing. The same spelling may be a flag for one command
// and take a value in another, as /s does in query and add. Spellings are in lower case with a
// slash, because parseOptions() brings the arguments to that form before it compares them.
struct Command {
    const char* name;
    QStringList flags;     // options on their own
    QStringList withValue; // options followed by a value
    int positionalCount;
    const char* help;
};

const QStringList kViews = {QStringLiteral("/reg:32"), QStringLiteral("/reg:64")};

// A row alone does not make a command work: run() needs a branch for its verb, and parseOptions()
// one for an option it does not yet store.
const Command kCommands[] = {
    {"query",
     {QStringLiteral("/ve"), QStringLiteral("/s")},
     {QStringLiteral("/v")},
     1,
     "quorvel-reg query KEY [/v NAME | /ve] [/s]\n\n"
     "  Lists the values of KEY and its subkeys.\n\n"
     "  /v NAME  only the value NAME        /ve  only the default value\n"
     "  /s       every key below KEY as well\n"},
    {"add",
     {QStringLiteral("/ve"), QStringLiteral("/f")},
     {QStringLiteral("/v"), QStringLiteral("/t"), QStringLiteral("/s"), QStringLiteral("/d")},
     1,
     "quorvel-reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n\n"
     "  Makes KEY and sets a value in it; without /v, the default value.\n\n"
     "  /t TYPE       REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
     "                REG_BINARY or REG_NONE\n"
     "  /s SEPARATOR  one character between the texts of a REG_MULTI_SZ (the default is \\0)\n"
     "  /d DATA       numbers in decimal or 0x hexadecimal; REG_BINARY in hex digits\n"
     "  /f            overwrite without asking\n"},
    {"delete",
     {QStringLiteral("/ve"), QStringLiteral("/va"), QStringLiteral("/f")},
     {QStringLiteral("/v")},
     1,
     "quorvel-reg delete KEY [/v NAME | /ve | /va] [/f]\n\n"
     "  Deletes KEY with everything below it, or only the value NAME (/v), the default value (/ve) or\n"
     "  all values of KEY (/va). /f deletes without asking.\n"},
    {"export",
     {QStringLiteral("/y")},
     {},
     2,
     "quorvel-reg export KEY FILE [/y]\n\n"
     "  Writes KEY and everything below it to FILE in the regedit 5.00 format. /y overwrites FILE without\n"
     "  asking.\n"},
    {"import",
     {},
     {},
     1,
     "quorvel-reg import FILE\n\n"
     "  Applies a regedit file (5.00 or REGEDIT4) as one change: a malformed line leaves the registry as\n"
     "  it was. Sections for other roots than HKEY_CURRENT_USER are left out and named.\n"},
};

// The position in the array is the type number, so the entries cannot be reordered. Numbers past
// the end are shown in hexadecimal: 12 gives REG_0xc.
QString typeName(std::uint32_t type) {
    static const char* const names[] = {"REG_NONE",
                                        "REG_SZ",
                                        "REG_EXPAND_SZ",
                                        "REG_BINARY",
                                        "REG_DWORD",
                                        "REG_DWORD_BIG_ENDIAN",
                                        "REG_LINK",
                                        "REG_MULTI_SZ",
                                        "REG_RESOURCE_LIST",
                                        "REG_FULL_RESOURCE_DESCRIPTOR",
                                        "REG_RESOURCE_REQUIREMENTS_LIST",
                                        "REG_QWORD"};
    if (type < std::size(names))
        return QLatin1String(names[type]);
    return QStringLiteral("REG_0x%1").arg(type, 0, 16);
}

QString hexText(const std::vector<std::uint8_t>& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())).toHex().toUpper();
}

// Goes from the last byte to the first and shifts the number up by eight bits each time: 01 02 00
// 00 gives 0x201. Empty data gives 0. The callers pass four or eight bytes, which fit the 64 bits.
std::uint64_t littleEndian(const std::vector<std::uint8_t>& data) {
    std::uint64_t number = 0;
    for (std::size_t i = data.size(); i-- > 0;)
        number = number << 8 | data[i];
    return number;
}

// As reg.exe shows them: numbers in hexadecimal, the texts of a REG_MULTI_SZ joined by "\0".
QString valueText(const platform::RegValue& value) {
    switch (value.type) {
    case platform::REG_TYPE_SZ:
    case platform::REG_TYPE_EXPAND_SZ:
        return fromU16(value.text);
    case platform::REG_TYPE_DWORD:
        return QStringLiteral("0x%1").arg(value.dword, 0, 16);
    case 5: // REG_DWORD_BIG_ENDIAN, which Windows stores little-endian all the same
        // Data of another length is not a number of this type, so its bytes are shown instead;
        // REG_QWORD is treated likewise.
        if (value.data.size() == 4)
            return QStringLiteral("0x%1").arg(littleEndian(value.data), 0, 16);
        return hexText(value.data);
    case platform::REG_TYPE_QWORD:
        if (value.data.size() == 8)
            return QStringLiteral("0x%1").arg(littleEndian(value.data), 0, 16);
        return hexText(value.data);
    case platform::REG_TYPE_MULTI_SZ: {
        // The list ends with two NULs; those are not shown, every other NUL separates two texts.
        QString text;
        const std::size_t units = value.data.size() / 2;
        // For a, NUL, b and the two closing NULs there are five units, and the loop shows the
        // first three as a\0b. Adding 2 to i, not subtracting it from units, matters with fewer
        // than two units, where the unsigned difference would wrap round.
        for (std::size_t i = 0; i + 2 < units; ++i) {
            const auto c = char16_t(value.data[2 * i] | (value.data[2 * i + 1] << 8));
            text += c == 0 ? QStringLiteral("\\0") : QString(QChar(c));
        }
        return text;
    }
    default:
        return hexText(value.data);
    }
}

QString displayName(const QString& name) {
    return name.isEmpty() ? QStringLiteral("(Default)") : name;
}

QString valueLine(const QString& name, const platform::RegValue& value) {
    return kIndent + displayName(name) + kIndent + typeName(value.type) + kIndent + valueText(value);
}

// A number as reg.exe reads it: decimal digits, or 0x and hexadecimal digits; a minus sign only where
// allowMinus (REG_QWORD takes -1 as all bits set).
std::optional<std::uint64_t> parseNumber(const QString& text, std::uint64_t max, bool allowMinus) {
    QString digits = text;
    bool negative = false;
    if (allowMinus && digits.startsWith(u'-')) {
        negative = true;
        digits.remove(0, 1);
    }
    const bool hex = digits.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive);
    if (hex) {
        if (negative)
            return std::nullopt;
        digits.remove(0, 2);
    }
    // Twenty digits are what 18446744073709551615 needs, the largest 64-bit number. Twenty-digit
    // numbers beyond it make toULongLong() fail further down.
    if (digits.isEmpty() || digits.size() > 20)
        return std::nullopt;
    for (QChar c : digits) {
        const bool ok = hex ? (c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f')) : c.isDigit();
        // isDigit() also accepts the digits of other scripts, hence the limit to ASCII.
        if (!ok || c.unicode() > 0x7F)
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong number = digits.toULongLong(&ok, hex ? 16 : 10);
    if (!ok || number > max)
        return std::nullopt;
    // Unsigned subtraction wraps round, which gives the two's complement: -1 becomes
    // 0xFFFFFFFFFFFFFFFF.
    return negative ? std::uint64_t(0) - number : number;
}

// The reverse of littleEndian(): 0x1234 in four bytes gives 34 12 00 00. size must not exceed 8,
// since a shift by 64 or more is undefined.
std::vector<std::uint8_t> littleEndianBytes(std::uint64_t number, int size) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < size; ++i)
        bytes.push_back(std::uint8_t(number >> (8 * i)));
    return bytes;
}

// Carries out one command. The handlers return the exit code by way of succeed(), fail() or
// cancelled(). keyPath(), parseOptions(), valueToAdd() and multiString() print their own error
// before they report failure, so a caller returns 1 and prints nothing more.
class Runner {
public:
    // Here the registry is opened by run(), after the command line has been accepted, so help and
    // syntax errors do without it.
    Runner(std::function<std::unique_ptr<platform::Registry>()> openRegistry, Console console)
        : m_openRegistry(std::move(openRegistry))
        , m_console(console) {}

    // The registry belongs to the caller and has to outlive this object. m_openRegistry stays
    // empty and is not called, since run() tests m_registry first.
    Runner(platform::Registry& registry, Console console)
        : m_registry(&registry)
        , m_console(console) {}

    // arguments begins with the verb, not with a program name. Help is answered when it stands
    // alone or is the one argument after a verb; in a longer line /? is no option of the command
    // and counts as a positional argument.
    int run(const QStringList& arguments) {
        if (arguments.isEmpty())
            return fail(QStringLiteral("Invalid syntax.\n") + kUsage);
        if (arguments.size() == 1 && isHelp(arguments[0])) {
            m_console.out << kUsage;
            return 0;
        }
        const QString verb = arguments[0].toLower();
        const Command* command = nullptr;
        for (const Command& c : kCommands) {
            if (verb == QLatin1String(c.name))
                command = &c;
        }
        if (!command)
            return fail(QStringLiteral("Unknown command: %1\n").arg(arguments[0]) + kUsage);
        if (arguments.size() == 2 && isHelp(arguments[1])) {
            m_console.out << QLatin1String(command->help);
            return 0;
        }
        Options options;
        if (!parseOptions(*command, arguments.mid(1), options))
            return 1;
        if (!m_registry) {
            m_opened = m_openRegistry();
            m_registry = m_opened.get();
        }
        // The empty path is the root key. A registry without it is treated like one that did not
        // open.
        if (!m_registry || !m_registry->keyExists(u""))
            return fail(QStringLiteral("The registry cannot be opened."));

        if (verb == u"query")
            return query(options);
        if (verb == u"add")
            return add(options);
        if (verb == u"delete")
            return remove(options);
        if (verb == u"export")
            return exportKey(options);
        // Import is what remains, because the verb has matched a row of kCommands. A new row
        // without a branch of its own above would end up here and be run as an import.
        return importFile(options);
    }

private:
    static bool isHelp(const QString& argument) {
        static const QStringList help = {QStringLiteral("/?"), QStringLiteral("-?"), QStringLiteral("/h"),
                                         QStringLiteral("-h"), QStringLiteral("--help")};
        return help.contains(argument, Qt::CaseInsensitive);
    }

    int fail(const QString& message) {
        m_console.err << "ERROR: " << message << Qt::endl;
        return 1;
    }

    int succeed() {
        m_console.out << kSuccess << Qt::endl;
        return 0;
    }

    // An option that this command does not know is taken as a positional argument: on this system file names
    // begin with "/" too. Every option may be given once, as with reg.exe.
    bool parseOptions(const Command& command, const QStringList& arguments, Options& options) {
        // Holds the normalized spellings, so -F after /f is caught as a repetition.
        QStringList seen;
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            QString option = arguments[i].toLower();
            // Makes -v and /v the same. This works on a copy; positional arguments and option
            // values are taken from arguments as they were typed.
            if (option.startsWith(u'-'))
                option[0] = u'/';
            // Known means known to this command. In "query HKCU\A /va" the /va therefore counts as
            // a second positional argument, and the count at the end refuses the line.
            const bool known = command.withValue.contains(option) || command.flags.contains(option) ||
                               kViews.contains(option);
            if (!known) {
                options.positional << arguments[i];
                continue;
            }
            // Both views share one group, so /reg:32 together with /reg:64 is refused as a
            // repetition. Neither of them sets anything in options.
            const QString group = kViews.contains(option) ? QStringLiteral("/reg") : option;
            if (seen.contains(group) || (group == u"/ve" && seen.contains(QStringLiteral("/v"))) ||
                (group == u"/v" && seen.contains(QStringLiteral("/ve")))) {
                fail(QStringLiteral("Invalid syntax: %1 given twice, or with an option it excludes.")
                         .arg(arguments[i]));
                return false;
            }
            seen << group;
            // withValue is looked at before the flags; this is what makes /s take a separator in
            // add and reach the recursive branch in query.
            if (command.withValue.contains(option)) {
                if (i + 1 >= arguments.size()) {
                    fail(QStringLiteral("%1 needs a value.").arg(arguments[i]));
                    return false;
                }
                // The next argument is taken whatever it looks like, so /d -1 gives the data -1
                // and /v /f the name /f. Moving i on keeps it from being read again as an option.
                const QString value = arguments[++i];
                if (option == u"/v")
                    options.valueName = value;
                else if (option == u"/t")
                    options.type = value;
                else if (option == u"/s")
                    options.separator = value;
                else
                    options.data = value;
            } else if (option == u"/ve") {
                // Sets an empty name, which is not the same as leaving valueName unset.
                options.valueName = QString();
            } else if (option == u"/va") {
                options.allValues = true;
            } else if (option == u"/s") {
                options.recursive = true;
            } else if (option == u"/f" || option == u"/y") {
                options.force = true;
            }
        }
        // Tested after the loop because /va may come before or after /v and /ve.
        if (options.allValues && options.valueName) {
            fail(QStringLiteral("Give only one of /v, /ve and /va."));
            return false;
        }
        if (options.positional.size() != command.positionalCount) {
            fail(QStringLiteral("Invalid syntax: %1 takes %2.\n")
                     .arg(QLatin1String(command.name), command.positionalCount == 1
                                                           ? QStringLiteral("one key or file")
                                                           : QStringLiteral("a key and a file")) +
                 kUsage);
            return false;
        }
        return true;
    }

    // The errors of parseKeyArgument() are worded to follow a line number, so here the first
    // letter is raised and a full stop added. An empty path is a success and means the root;
    // handlers that must not touch the root test for it themselves.
    std::optional<QString> keyPath(const QString& argument) {
        const KeyArgument key = parseKeyArgument(argument);
        if (!key.path)
            fail(key.error[0].toUpper() + key.error.mid(1) + u'.');
        return key.path;
    }

    // Anything but y or yes, in any letter case, counts as no. At the end of the input readLine()
    // gives an empty text, so a script that supplies no answer gets a refusal and has to pass /f
    // or /y.
    bool confirm(const QString& question) {
        m_console.out << question << " (Yes/No)? " << Qt::flush;
        const QString answer = m_console.in.readLine().trimmed().toLower();
        return answer == u"y" || answer == u"yes";
    }

    // A refusal gives the exit code of an error, though its message goes to the normal output.
    int cancelled() {
        m_console.out << "The operation was cancelled by the user." << Qt::endl;
        return 1;
    }

    // Has three forms: a value option with /s searches the whole tree for that name, a value
    // option alone shows one value, and without one the key's values and subkeys are listed, with
    // /s down to the lowest level.
    int query(const Options& options) {
        const auto path = keyPath(options.positional[0]);
        if (!path)
            return 1;
        auto key = m_registry->openKey(u16(*path), platform::RegAccess::Read);
        if (!key)
            return fail(kNotFound);

        if (options.valueName && options.recursive) {
            int matches = 0;
            m_console.out << '\n';
            // walk() starts with the queried key, so that key is searched too. A search without a
            // match still returns 0; the count printed at the end tells the difference.
            walk(*path, *key, [&](const QString& at, platform::RegistryKey& k) {
                if (auto value = k.readValue(u16(*options.valueName))) {
                    m_console.out << displayKey(at) << '\n'
                                  << valueLine(*options.valueName, *value) << "\n\n";
                    ++matches;
                }
            });
            m_console.out << "End of search: " << matches << " match(es) found." << Qt::endl;
            return 0;
        }
        if (options.valueName) {
            const auto value = key->readValue(u16(*options.valueName));
            // A missing value is an error when it was named with /v. A missing default value is
            // not: it is shown as "(value not set)" and the command returns 0.
            if (!value && !options.valueName->isEmpty())
                return fail(kNotFound);
            m_console.out << '\n' << displayKey(*path) << '\n';
            if (value)
                m_console.out << valueLine(*options.valueName, *value) << "\n\n";
            else
                m_console.out << kIndent << "(Default)" << kIndent << "REG_SZ" << kIndent
                              << "(value not set)\n";
            m_console.out << Qt::flush;
            return 0;
        }
        m_console.out << '\n';
        if (options.recursive) {
            // The queried key is printed apart from the walk because the rule differs: it is named
            // if it has values, the keys below it in any case. A walk from the top could not tell
            // the two apart.
            printValues(*path, *key, false);
            for (const auto& name : key->subKeyNames()) {
                const QString child = childPath(*path, fromU16(name));
                if (auto sub = m_registry->openKey(u16(child), platform::RegAccess::Read))
                    walk(child, *sub,
                         [&](const QString& at, platform::RegistryKey& k) { printValues(at, k, true); });
            }
            m_console.out << Qt::flush;
            return 0;
        }
        printValues(*path, *key, false);
        for (const auto& name : key->subKeyNames())
            m_console.out << displayKey(childPath(*path, fromU16(name))) << '\n';
        m_console.out << Qt::flush;
        return 0;
    }

    // A key is named, followed by its values and a blank line, when it has values; below the queried key
    // of a /s listing every key is named.
    void printValues(const QString& path, platform::RegistryKey& key, bool always) {
        const auto names = key.valueNames();
        if (names.empty() && !always)
            return;
        m_console.out << displayKey(path) << '\n';
        for (const auto& name : names) {
            // A value that cannot be read is passed over, as it may have gone since the names were
            // listed.
            if (const auto value = key.readValue(name))
                m_console.out << valueLine(fromU16(name), *value) << '\n';
        }
        m_console.out << '\n';
    }

    // The root has an empty path, and joining with a backslash would put an empty part in front.
    // Its children are therefore plain names: Software, and below that Software\A.
    static QString childPath(const QString& path, const QString& name) {
        return path.isEmpty() ? name : path + u'\\' + name;
    }

    // Visits the key itself and then its subtrees, depth first, so a parent comes before its
    // children, and in an exported file its section stands first. Each level keeps its key open
    // while the levels below are visited. Subkeys are opened by their full path; one that cannot
    // be opened is left out together with everything below it.
    void walk(const QString& path, platform::RegistryKey& key,
              const std::function<void(const QString&, platform::RegistryKey&)>& visit) {
        visit(path, key);
        for (const auto& name : key.subKeyNames()) {
            const QString child = childPath(path, fromU16(name));
            if (auto sub = m_registry->openKey(u16(child), platform::RegAccess::Read))
                walk(child, *sub, visit);
        }
    }

    // Prints the error and returns the empty result, so valueToAdd() can report and leave in one
    // statement.
    std::optional<platform::RegValue> invalidData(const QString& what) {
        fail(QStringLiteral("Invalid data for /d: %1").arg(what));
        return std::nullopt;
    }

    // The data as reg.exe takes it for each type; a missing /d gives the type's empty value.
    std::optional<platform::RegValue> valueToAdd(const Options& options) {
        // Compared in upper case, so /t reg_dword works as well.
        const QString type = options.type.value_or(QStringLiteral("REG_SZ")).toUpper();
        const QString data = options.data.value_or(QString());
        platform::RegValue value;
        if (type == u"REG_SZ" || type == u"REG_EXPAND_SZ") {
            value.type = type == u"REG_SZ" ? platform::REG_TYPE_SZ : platform::REG_TYPE_EXPAND_SZ;
            value.text = data.toStdU16String();
        } else if (type == u"REG_NONE") {
            value.type = platform::REG_TYPE_NONE;
            value.data = platform::registryStringBytes(u16(data));
        } else if (type == u"REG_DWORD" || type == u"REG_DWORD_LITTLE_ENDIAN" ||
                   type == u"REG_DWORD_BIG_ENDIAN") {
            const auto number = options.data ? parseNumber(data, 0xFFFFFFFFu, false) : std::nullopt;
            if (!number)
                return invalidData(QStringLiteral("%1 needs a number from 0 to 4294967295 (or 0x and up to "
                                                  "eight hex digits), not \"%2\".")
                                       .arg(type, data));
            if (type == u"REG_DWORD_BIG_ENDIAN") {
                // Stored low byte first in spite of the name, which is how valueText() reads it
                // back: 1 is kept as 01 00 00 00.
                value.type = 5;
                value.data = littleEndianBytes(*number, 4);
            } else {
                value.type = platform::REG_TYPE_DWORD;
                // The maximum passed to parseNumber() guarantees that nothing is lost in the
                // narrowing.
                value.dword = std::uint32_t(*number);
            }
        } else if (type == u"REG_QWORD") {
            // A missing /d counts as 0, but a /d with an empty text is refused, since
            // parseNumber() wants at least one digit. The minus sign is allowed for this type, and
            // -1 sets all 64 bits.
            const auto number = options.data ? parseNumber(data, 0xFFFFFFFFFFFFFFFFull, true)
                                             : std::optional<std::uint64_t>(0);
            if (!number)
                return invalidData(QStringLiteral("REG_QWORD needs a number (or 0x and up to sixteen hex "
                                                  "digits), not \"%1\".")
                                       .arg(data));
            value.type = platform::REG_TYPE_QWORD;
            value.data = littleEndianBytes(*number, 8);
        } else if (type == u"REG_BINARY") {
            // fromHex() passes over characters that are not hex digits, so a typing error would
            // change the bytes without notice if it were not caught here. Empty data passes and
            // makes an empty value.
            const bool hexDigits = std::all_of(data.begin(), data.end(), [](QChar c) {
                return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
            });
            if (!hexDigits)
                return invalidData(
                    QStringLiteral("REG_BINARY needs hex digits, e.g. 01ab, not \"%1\".").arg(data));
            value.type = platform::REG_TYPE_BINARY;
            // An odd digit left over is the first byte's, as reg.exe reads it.
            const QByteArray bytes =
                QByteArray::fromHex((data.size() % 2 ? QStringLiteral("0") + data : data).toLatin1());
            // For the data abc the conversion saw 0abc, so the bytes are 0A BC.
            value.data.assign(bytes.begin(), bytes.end());
        } else if (type == u"REG_MULTI_SZ") {
            auto list = multiString(data, options.separator);
            if (!list)
                return std::nullopt;
            value.type = platform::REG_TYPE_MULTI_SZ;
            value.data = std::move(*list);
        } else {
            // options.type is set here: without /t the type is REG_SZ, which was handled above.
            // The message shows it as it was typed.
            fail(QStringLiteral("Type %1 is not supported; use %2.").arg(*options.type, kTypes));
            return std::nullopt;
        }
        // Tested once the type is settled. A separator given with another type is refused rather
        // than ignored.
        if (options.separator && value.type != platform::REG_TYPE_MULTI_SZ) {
            fail(QStringLiteral("/s is for REG_MULTI_SZ only."));
            return std::nullopt;
        }
        return value;
    }

    // Texts separated by one character (by default the two characters \0). A text may not be empty, except
    // that the list may end with a separator.
    std::optional<std::vector<std::uint8_t>> multiString(const QString& data,
                                                         const std::optional<QString>& separator) {
        // size() counts UTF-16 units, so a character that needs a surrogate pair counts as two and
        // is refused.
        if (separator && separator->size() != 1) {
            fail(QStringLiteral("/s needs exactly one character, not \"%1\".").arg(*separator));
            return std::nullopt;
        }
        std::u16string units;
        for (qsizetype i = 0; i < data.size(); ++i) {
            // The default separator is a backslash and a 0, so the loop has to step over the
            // second character. When /s is given the pair has no special meaning: a\0b with a
            // comma as separator is one text of four characters.
            if (!separator && data[i] == u'\\' && i + 1 < data.size() && data[i + 1] == u'0') {
                units += u'\0';
                ++i;
            } else if (separator && data[i] == separator->front()) {
                units += u'\0';
            } else {
                units += char16_t(data[i].unicode());
            }
            // Looks back from the unit just added. Two NULs in a row are an empty text in the
            // middle, as in a\0\0b. With last at 1, a NUL before it means that the list began with
            // a separator, as in \0a, which is noticed when the second unit arrives.
            const std::size_t last = units.size() - 1;
            if (last > 0 && units[last - 1] == 0 && (units[last] == 0 || last == 1)) {
                fail(QStringLiteral("Invalid data for /d: REG_MULTI_SZ texts may not be empty: \"%1\".")
                         .arg(data));
                return std::nullopt;
            }
        }
        // Gives the last text its NUL if the data did not end with a separator, so a\0b and a\0b\0
        // lead to the same units. Empty data stays empty.
        if (!units.empty() && units.back() != 0)
            units += u'\0';
        std::vector<std::uint8_t> bytes = platform::registryStringBytes(units);
        return bytes;
    }

    int add(const Options& options) {
        const auto path = keyPath(options.positional[0]);
        if (!path)
            return 1;
        if (path->isEmpty())
            return fail(QStringLiteral("Give a key below HKEY_CURRENT_USER."));
        // Without /v or /ve reg.exe sets the default value.
        const QString valueName = options.valueName.value_or(QString());
        // The value is worked out in full before the key is looked at, so bad data neither leads
        // to a question nor creates a key.
        const std::optional<platform::RegValue> value = valueToAdd(options);
        if (!value)
            return 1;

        // The question comes before the transaction: a write lock held while the user thinks would make
        // every other writer wait.
        if (!options.force) {
            // Declared inside the block, so this read access has ended before the key is opened
            // for writing.
            auto existing = m_registry->openKey(u16(*path), platform::RegAccess::Read);
            if (existing && existing->readValue(u16(valueName)) &&
                !confirm(QStringLiteral("Value %1 exists, overwrite").arg(displayName(valueName))))
                return cancelled();
        }
        auto transaction = m_registry->beginTransaction();
        // The last argument lets a missing key be created. remove() leaves it out, because there a
        // missing key is an error.
        auto key = m_registry->openKey(u16(*path), platform::RegAccess::Write, true);
        if (!key)
            return fail(QStringLiteral("Cannot create or open %1.").arg(displayKey(*path)));
        if (!write(*key, u16(valueName), *value))
            return fail(QStringLiteral("Cannot write the value."));
        // Success is reported only after this call. The returns above leave the transaction
        // without a commit, and a new step that can fail has to do the same.
        if (!transaction->commit())
            return fail(QStringLiteral("Cannot save the change."));
        return succeed();
    }

    // Hands over the RegValue member that belongs to the type, as valueToAdd() and the file parser
    // have filled it. Types without a method of their own, such as REG_MULTI_SZ and REG_QWORD, go
    // through writeRaw() with their number. add() and importFile() both call it inside a
    // transaction, and it does not commit.
    static bool write(platform::RegistryKey& key, std::u16string_view name, const platform::RegValue& value) {
        switch (value.type) {
        case platform::REG_TYPE_SZ:
            return key.writeString(name, value.text);
        case platform::REG_TYPE_EXPAND_SZ:
            // An expandable string is held as text, while writeRaw() takes bytes, hence the
            // conversion.
            return key.writeRaw(name, value.type, platform::registryStringBytes(value.text));
        case platform::REG_TYPE_DWORD:
            return key.writeDWord(name, value.dword);
        case platform::REG_TYPE_BINARY:
            return key.writeBinary(name, value.data);
        default:
            return key.writeRaw(name, value.type, value.data);
        }
    }

    // Without a value option the key goes with everything below it. With one the key stays and its
    // values go, which is allowed on the root as well. In both cases the key, and a value named on
    // the command line, must exist before the question is asked.
    int remove(const Options& options) {
        const auto path = keyPath(options.positional[0]);
        if (!path)
            return 1;
        if (!options.valueName && !options.allValues) {
            if (path->isEmpty())
                return fail(QStringLiteral("Refusing to delete the whole HKEY_CURRENT_USER."));
            if (!m_registry->keyExists(u16(*path)))
                return fail(kNotFound);
            if (!options.force &&
                !confirm(QStringLiteral("Permanently delete the registry key %1").arg(displayKey(*path))))
                return cancelled();
            auto transaction = m_registry->beginTransaction();
            if (!m_registry->deleteKey(u16(*path)))
                return fail(QStringLiteral("Cannot delete %1.").arg(displayKey(*path)));
            if (!transaction->commit())
                return fail(QStringLiteral("Cannot save the change."));
            return succeed();
        }
        {
            // The block ends this read access before the question, so no key is held open while
            // the user thinks.
            auto key = m_registry->openKey(u16(*path), platform::RegAccess::Read);
            if (!key)
                return fail(kNotFound);
            // valueName can be dereferenced here: the branch above has taken the case where
            // neither it nor /va was given.
            if (!options.allValues && !key->readValue(u16(*options.valueName)))
                return fail(kNotFound);
        }
        const QString question =
            options.allValues
                ? QStringLiteral("Delete all values under the registry key %1").arg(displayKey(*path))
                : QStringLiteral("Delete the registry value %1")
                      .arg(options.valueName->isEmpty() ? QStringLiteral("(Default)") : *options.valueName);
        if (!options.force && !confirm(question))
            return cancelled();
        auto transaction = m_registry->beginTransaction();
        // Opened and looked up afresh, because another program may have removed the key or the
        // value while the question waited for its answer.
        auto key = m_registry->openKey(u16(*path), platform::RegAccess::Write);
        if (!key)
            return fail(kNotFound);
        // Filled before the first deletion, so the loop does not enumerate a key that it is
        // changing. With /va on a key without values the list is empty and the command still
        // succeeds.
        std::vector<std::u16string> names;
        if (options.allValues)
            names = key->valueNames();
        else if (key->readValue(u16(*options.valueName)))
            names.push_back(options.valueName->toStdU16String());
        else
            return fail(kNotFound);
        for (const auto& name : names) {
            if (!key->deleteValue(name))
                return fail(QStringLiteral("Cannot delete the value %1.").arg(fromU16(name)));
        }
        if (!transaction->commit())
            return fail(QStringLiteral("Cannot save the change."));
        return succeed();
    }

    int exportKey(const Options& options) {
        const auto path = keyPath(options.positional[0]);
        if (!path)
            return 1;
        const QString fileName = options.positional[1];
        auto key = m_registry->openKey(u16(*path), platform::RegAccess::Read);
        if (!key)
            return fail(kNotFound);
        // The tree is copied into memory before the file is touched, so a missing key or a refusal
        // leaves an existing file as it was.
        RegFile file;
        walk(*path, *key, [&file](const QString& at, platform::RegistryKey& k) {
            RegFileKey entry;
            entry.path = at;
            for (const auto& name : k.valueNames()) {
                if (auto value = k.readValue(name))
                    entry.values.push_back({fromU16(name), false, std::move(*value)});
            }
            // Added even when the key has no values, so that empty keys are in the file too and an
            // import makes them again.
            file.keys.push_back(std::move(entry));
        });
        if (!options.force && QFileInfo::exists(fileName) &&
            !confirm(QStringLiteral("File %1 already exists. Overwrite").arg(fileName)))
            return cancelled();
        // QSaveFile writes to a temporary file and puts it in the place of the target at commit(),
        // so a failed write does not cost the user the old file. The three steps run in order, and
        // the first failure ends in the message below.
        QSaveFile out(fileName);
        if (!out.open(QIODevice::WriteOnly) || out.write(formatRegFile(file)) < 0 || !out.commit())
            return fail(QStringLiteral("Cannot write %1: %2").arg(fileName, out.errorString()));
        return succeed();
    }

    // The whole file is read and checked before anything is applied, and applied as one transaction.
    int importFile(const Options& options) {
        const QString fileName = options.positional[0];
        QFile in(fileName);
        if (!in.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Cannot read %1: %2").arg(fileName, in.errorString()));
        // A pipe has no size: what it sends is read up to the bound and no further.
        QByteArray bytes;
        // With a known size the space is set aside once instead of growing with the pieces. The
        // limit is tested first, so an oversized file claims no memory.
        if (!in.isSequential() && in.size() <= kMaxRegFileSize)
            bytes.reserve(in.size());
        // Reads up to a mebibyte at a time. The loop may pass the bound by one piece, and this
        // excess is how the test below recognises a pipe that sends too much; exactly 64 MiB is
        // still accepted. The size of a file is asked for again in each round, so one that grows
        // past the bound meanwhile is stopped as well.
        while (bytes.size() <= kMaxRegFileSize && (in.isSequential() || in.size() <= kMaxRegFileSize)) {
            const QByteArray piece = in.read(qint64(1) << 20);
            if (piece.isEmpty())
                break;
            bytes += piece;
        }
        if ((!in.isSequential() && in.size() > kMaxRegFileSize) || bytes.size() > kMaxRegFileSize)
            return fail(
                QStringLiteral("%1 is larger than %2 MiB, more than any registry file for this program "
                               "holds. Nothing was imported.")
                    .arg(fileName)
                    .arg(kMaxRegFileSize >> 20));
        in.close();
        // Moved in, so that parseRegFile() can let the bytes go once it has decoded them; a copy
        // kept here would hold that memory through the whole parse.
        const RegFileParse parsed = parseRegFile(std::move(bytes));
        if (!parsed.file)
            return fail(QStringLiteral("%1: %2. Nothing was imported.").arg(fileName, parsed.error));

        // Skipped sections are a notice and not a failure: the rest is still applied and decides
        // the exit code. A deletion is listed with its minus, as in [-HKLM\X].
        if (!parsed.file->skipped.isEmpty())
            m_console.err << "Only HKEY_CURRENT_USER exists here; these sections were left out: ["
                          << parsed.file->skipped.join(QStringLiteral("], [")) << "]" << Qt::endl;
        auto transaction = m_registry->beginTransaction();
        // Entries are applied in the order of the file, which gives [-HKCU\A] followed by [HKCU\A]
        // its meaning: the old key goes first and is then built anew. Each failure in the loop
        // returns before commit(), and the words "Nothing was imported" rest on that.
        for (const RegFileKey& entry : parsed.file->keys) {
            // The path cannot be empty in this branch, as the parser refuses a section that
            // deletes the root.
            if (entry.remove) {
                // Deleting a key that is not there is no error, as with regedit.
                if (m_registry->keyExists(u16(entry.path)) && !m_registry->deleteKey(u16(entry.path)))
                    return fail(QStringLiteral("Cannot delete %1. Nothing was imported.")
                                    .arg(displayKey(entry.path)));
                continue;
            }
            auto key = m_registry->openKey(u16(entry.path), platform::RegAccess::Write, true);
            if (!key)
                return fail(
                    QStringLiteral("Cannot create %1. Nothing was imported.").arg(displayKey(entry.path)));
            for (const RegFileValue& value : entry.values) {
                // Removing a value that is not there counts as done, as it does for a key.
                const bool ok = value.remove
                                    ? (!key->readValue(u16(value.name)) || key->deleteValue(u16(value.name)))
                                    : write(*key, u16(value.name), value.value);
                if (!ok)
                    return fail(QStringLiteral("Cannot write %1 in %2. Nothing was imported.")
                                    .arg(value.name.isEmpty() ? QStringLiteral("(Default)") : value.name,
                                         displayKey(entry.path)));
            }
        }
        if (!transaction->commit())
            return fail(QStringLiteral("Cannot save the import. Nothing was imported."));
        return succeed();
    }

    std::function<std::unique_ptr<platform::Registry>()> m_openRegistry;
    // Owns the registry that m_openRegistry made; stays empty when the caller passed one in.
    std::unique_ptr<platform::Registry> m_opened;
    // Points to the caller's registry or to the one in m_opened. It may be null until run() has
    // got past its opening step, and the handlers use it without a test.
    platform::Registry* m_registry = nullptr;
    Console m_console;
};

} // namespace

int runCommand(const QStringList& arguments, platform::Registry& registry, Console console) {
    return Runner(registry, console).run(arguments);
}

// The temporary Runner ends with the statement, so a registry obtained from openRegistry is
// released before the caller gets the exit code.
int runCommand(const QStringList& arguments,
               const std::function<std::unique_ptr<platform::Registry>()>& openRegistry, Console console) {
    return Runner(openRegistry, console).run(arguments);
}

} // namespace quorvel::regtool
