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

const QString kUsage =
    QStringLiteral("Usage:\n"
                   "  quorvel-reg query KEY [/v NAME | /ve] [/s]\n"
                   "  quorvel-reg add KEY [/v NAME | /ve] [/t REG_SZ|REG_DWORD|REG_BINARY] [/d DATA] [/f]\n"
                   "  quorvel-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
                   "  quorvel-reg export KEY FILE [/y]\n"
                   "  quorvel-reg import FILE\n"
                   "KEY is HKCU\\... or HKEY_CURRENT_USER\\...; FILE is in the regedit 5.00 text format.\n");

struct Options {
    QStringList positional;
    std::optional<QString> valueName; // /v NAME, or the empty name for /ve
    bool allValues = false;           // /va
    std::optional<QString> type;      // /t
    std::optional<QString> data;      // /d
    bool force = false;               // /f, /y
    bool recursive = false;           // /s
};

struct Command {
    const char* name;
    QStringList flags;     // options on their own
    QStringList withValue; // options followed by a value
    int positionalCount;
};

const Command kCommands[] = {
    {"query", {QStringLiteral("/ve"), QStringLiteral("/s")}, {QStringLiteral("/v")}, 1},
    {"add",
     {QStringLiteral("/ve"), QStringLiteral("/f")},
     {QStringLiteral("/v"), QStringLiteral("/t"), QStringLiteral("/d")},
     1},
    {"delete",
     {QStringLiteral("/ve"), QStringLiteral("/va"), QStringLiteral("/f")},
     {QStringLiteral("/v")},
     1},
    {"export", {QStringLiteral("/y")}, {}, 2},
    {"import", {}, {}, 1},
};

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

QString valueText(const platform::RegValue& value) {
    switch (value.type) {
    case platform::REG_TYPE_SZ:
        return fromU16(value.text);
    case platform::REG_TYPE_DWORD:
        return QStringLiteral("0x%1").arg(value.dword, 0, 16);
    default:
        return QByteArray(reinterpret_cast<const char*>(value.data.data()), qsizetype(value.data.size()))
            .toHex()
            .toUpper();
    }
}

// The spelling the value was created with, as reg.exe shows it, whatever case the user typed.
QString storedName(const platform::RegistryKey& key, const QString& typed) {
    for (const auto& name : key.valueNames()) {
        const QString stored = fromU16(name);
        if (sameTextAscii(stored, typed))
            return stored;
    }
    return typed;
}

QString valueLine(const QString& name, const platform::RegValue& value) {
    return kIndent + (name.isEmpty() ? QStringLiteral("(Default)") : name) + kIndent + typeName(value.type) +
           kIndent + valueText(value);
}

class Runner {
public:
    Runner(platform::Registry& registry, Console console)
        : m_registry(registry)
        , m_console(console) {}

    int run(const QStringList& arguments) {
        if (arguments.isEmpty())
            return fail(QStringLiteral("Invalid syntax.\n") + kUsage);
        if (arguments.size() == 1 &&
            (arguments[0] == u"/?" || arguments[0] == u"-?" || arguments[0] == u"--help")) {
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
        Options options;
        if (!parseOptions(*command, arguments.mid(1), options))
            return 1;
        if (!m_registry.keyExists(u""))
            return fail(QStringLiteral("The registry cannot be opened."));

        if (verb == u"query")
            return query(options);
        if (verb == u"add")
            return add(options);
        if (verb == u"delete")
            return remove(options);
        if (verb == u"export")
            return exportKey(options);
        return importFile(options);
    }

private:
    int fail(const QString& message) {
        m_console.err << "ERROR: " << message << Qt::endl;
        return 1;
    }

    int succeed() {
        m_console.out << kSuccess << Qt::endl;
        return 0;
    }

    // An option that this command does not know is taken as a positional argument: on this system file names
    // begin with "/" too.
    bool parseOptions(const Command& command, const QStringList& arguments, Options& options) {
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            QString option = arguments[i].toLower();
            if (option.startsWith(u'-'))
                option[0] = u'/';
            if (command.withValue.contains(option)) {
                if (i + 1 >= arguments.size()) {
                    fail(QStringLiteral("%1 needs a value.").arg(arguments[i]));
                    return false;
                }
                const QString value = arguments[++i];
                if (option == u"/v") {
                    if (options.valueName) {
                        fail(QStringLiteral("Give only one of /v and /ve."));
                        return false;
                    }
                    options.valueName = value;
                } else if (option == u"/t") {
                    options.type = value;
                } else {
                    options.data = value;
                }
            } else if (command.flags.contains(option)) {
                if (option == u"/ve") {
                    if (options.valueName) {
                        fail(QStringLiteral("Give only one of /v and /ve."));
                        return false;
                    }
                    options.valueName = QString();
                } else if (option == u"/va") {
                    options.allValues = true;
                } else if (option == u"/s") {
                    options.recursive = true;
                } else {
                    options.force = true;
                }
            } else {
                options.positional << arguments[i];
            }
        }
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

    std::optional<QString> keyPath(const QString& argument) {
        const KeyArgument key = parseKeyArgument(argument);
        if (!key.path)
            fail(key.error[0].toUpper() + key.error.mid(1) + u'.');
        return key.path;
    }

    bool confirm(const QString& question) {
        m_console.out << question << " (Yes/No)? " << Qt::flush;
        const QString answer = m_console.in.readLine().trimmed().toLower();
        return answer == u"y" || answer == u"yes";
    }

    int cancelled() {
        m_console.out << "The operation was cancelled by the user." << Qt::endl;
        return 1;
    }

    int query(const Options& options) {
        const auto path = keyPath(options.positional[0]);
        if (!path)
            return 1;
        auto key = m_registry.openKey(u16(*path), platform::RegAccess::Read);
        if (!key)
            return fail(kNotFound);

        if (options.valueName && options.recursive) {
            int matches = 0;
            walk(*path, *key, [&](const QString& at, platform::RegistryKey& k) {
                if (auto value = k.readValue(u16(*options.valueName))) {
                    m_console.out << '\n'
                                  << displayKey(at) << '\n'
                                  << valueLine(storedName(k, *options.valueName), *value) << '\n';
                    ++matches;
                }
            });
            m_console.out << "\nEnd of search: " << matches << " match(es) found." << Qt::endl;
            return matches > 0 ? 0 : 1;
        }
        if (options.valueName) {
            const auto value = key->readValue(u16(*options.valueName));
            if (!value && !options.valueName->isEmpty())
                return fail(kNotFound);
            m_console.out << '\n' << displayKey(*path) << '\n';
            if (value)
                m_console.out << valueLine(storedName(*key, *options.valueName), *value) << '\n';
            else
                m_console.out << kIndent << "(Default)" << kIndent << "REG_SZ" << kIndent
                              << "(value not set)\n";
            m_console.out << Qt::endl;
            return 0;
        }
        if (options.recursive) {
            walk(*path, *key, [&](const QString& at, platform::RegistryKey& k) { printValues(at, k); });
            m_console.out << Qt::flush;
            return 0;
        }
        printValues(*path, *key);
        const auto subKeys = key->subKeyNames();
        if (!subKeys.empty())
            m_console.out << '\n';
        for (const auto& name : subKeys)
            m_console.out << displayKey(childPath(*path, fromU16(name))) << '\n';
        m_console.out << Qt::flush;
        return 0;
    }

    void printValues(const QString& path, platform::RegistryKey& key) {
        m_console.out << '\n' << displayKey(path) << '\n';
        for (const auto& name : key.valueNames()) {
            if (const auto value = key.readValue(name))
                m_console.out << valueLine(fromU16(name), *value) << '\n';
        }
    }

    static QString childPath(const QString& path, const QString& name) {
        return path.isEmpty() ? name : path + u'\\' + name;
    }

    void walk(const QString& path, platform::RegistryKey& key,
              const std::function<void(const QString&, platform::RegistryKey&)>& visit) {
        visit(path, key);
        for (const auto& name : key.subKeyNames()) {
            const QString child = childPath(path, fromU16(name));
            if (auto sub = m_registry.openKey(u16(child), platform::RegAccess::Read))
                walk(child, *sub, visit);
        }
    }

    std::optional<platform::RegValue> valueToAdd(const Options& options) {
        const QString type = options.type.value_or(QStringLiteral("REG_SZ")).toUpper();
        const QString data = options.data.value_or(QString());
        platform::RegValue value;
        if (type == u"REG_SZ") {
            value.type = platform::REG_TYPE_SZ;
            value.text = data.toStdU16String();
        } else if (type == u"REG_DWORD") {
            bool ok = true;
            const bool hex = data.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive);
            const qulonglong number =
                data.isEmpty() ? 0 : data.mid(hex ? 2 : 0).toULongLong(&ok, hex ? 16 : 10);
            if (!ok || number > 0xFFFFFFFFull ||
                (!data.isEmpty() && !data.mid(hex ? 2 : 0).front().isLetterOrNumber())) {
                fail(QStringLiteral(
                         "Invalid REG_DWORD data: %1 (give a number from 0 to 4294967295, or 0x and hex "
                         "digits).")
                         .arg(data));
                return std::nullopt;
            }
            value.type = platform::REG_TYPE_DWORD;
            value.dword = std::uint32_t(number);
        } else if (type == u"REG_BINARY") {
            const bool hexDigits = std::all_of(data.begin(), data.end(), [](QChar c) {
                return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
            });
            if (data.size() % 2 != 0 || !hexDigits) {
                fail(QStringLiteral("Invalid REG_BINARY data: %1 (give pairs of hex digits, e.g. 01ab).")
                         .arg(data));
                return std::nullopt;
            }
            value.type = platform::REG_TYPE_BINARY;
            const QByteArray bytes = QByteArray::fromHex(data.toLatin1());
            value.data.assign(bytes.begin(), bytes.end());
        } else {
            fail(QStringLiteral("Type %1 is not supported; use REG_SZ, REG_DWORD or REG_BINARY.")
                     .arg(*options.type));
            return std::nullopt;
        }
        return value;
    }

    int add(const Options& options) {
        const auto path = keyPath(options.positional[0]);
        if (!path)
            return 1;
        if (!options.valueName && (options.type || options.data))
            return fail(QStringLiteral("/t and /d need /v NAME or /ve."));
        std::optional<platform::RegValue> value;
        if (options.valueName) {
            value = valueToAdd(options);
            if (!value)
                return 1;
        }

        // The question comes before the transaction: a write lock held while the user thinks would make
        // every other writer wait.
        if (value && !options.force) {
            auto existing = m_registry.openKey(u16(*path), platform::RegAccess::Read);
            if (existing && existing->readValue(u16(*options.valueName)) &&
                !confirm(QStringLiteral("Value %1 exists, overwrite")
                             .arg(options.valueName->isEmpty() ? QStringLiteral("(Default)")
                                                               : *options.valueName)))
                return cancelled();
        }
        auto transaction = m_registry.beginTransaction();
        auto key = m_registry.openKey(u16(*path), platform::RegAccess::Write, true);
        if (!key)
            return fail(QStringLiteral("Cannot create or open %1.").arg(displayKey(*path)));
        if (value && !write(*key, u16(*options.valueName), *value))
            return fail(QStringLiteral("Cannot write the value."));
        if (!transaction->commit())
            return fail(QStringLiteral("Cannot save the change."));
        return succeed();
    }

    static bool write(platform::RegistryKey& key, std::u16string_view name, const platform::RegValue& value) {
        switch (value.type) {
        case platform::REG_TYPE_SZ:
            return key.writeString(name, value.text);
        case platform::REG_TYPE_DWORD:
            return key.writeDWord(name, value.dword);
        case platform::REG_TYPE_BINARY:
            return key.writeBinary(name, value.data);
        default:
            return key.writeRaw(name, value.type, value.data);
        }
    }

    int remove(const Options& options) {
        const auto path = keyPath(options.positional[0]);
        if (!path)
            return 1;
        if (!options.valueName && !options.allValues) {
            if (path->isEmpty())
                return fail(QStringLiteral("Refusing to delete the whole HKEY_CURRENT_USER."));
            if (!m_registry.keyExists(u16(*path)))
                return fail(kNotFound);
            if (!options.force &&
                !confirm(QStringLiteral("Permanently delete the registry key %1").arg(displayKey(*path))))
                return cancelled();
            auto transaction = m_registry.beginTransaction();
            if (!m_registry.deleteKey(u16(*path)))
                return fail(QStringLiteral("Cannot delete %1.").arg(displayKey(*path)));
            if (!transaction->commit())
                return fail(QStringLiteral("Cannot save the change."));
            return succeed();
        }
        {
            auto key = m_registry.openKey(u16(*path), platform::RegAccess::Read);
            if (!key)
                return fail(kNotFound);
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
        auto transaction = m_registry.beginTransaction();
        auto key = m_registry.openKey(u16(*path), platform::RegAccess::Write);
        if (!key)
            return fail(kNotFound);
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
        auto key = m_registry.openKey(u16(*path), platform::RegAccess::Read);
        if (!key)
            return fail(kNotFound);
        RegFile file;
        walk(*path, *key, [&file](const QString& at, platform::RegistryKey& k) {
            RegFileKey entry;
            entry.path = at;
            for (const auto& name : k.valueNames()) {
                if (auto value = k.readValue(name))
                    entry.values.push_back({fromU16(name), false, std::move(*value)});
            }
            file.keys.push_back(std::move(entry));
        });
        if (!options.force && QFileInfo::exists(fileName) &&
            !confirm(QStringLiteral("File %1 already exists. Overwrite").arg(fileName)))
            return cancelled();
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
        const RegFileParse parsed = parseRegFile(in.readAll());
        if (!parsed.file)
            return fail(QStringLiteral("%1: %2. Nothing was imported.").arg(fileName, parsed.error));

        auto transaction = m_registry.beginTransaction();
        for (const RegFileKey& entry : parsed.file->keys) {
            if (entry.remove) {
                // Deleting a key that is not there is no error, as with regedit.
                if (m_registry.keyExists(u16(entry.path)) && !m_registry.deleteKey(u16(entry.path)))
                    return fail(QStringLiteral("Cannot delete %1. Nothing was imported.")
                                    .arg(displayKey(entry.path)));
                continue;
            }
            auto key = m_registry.openKey(u16(entry.path), platform::RegAccess::Write, true);
            if (!key)
                return fail(
                    QStringLiteral("Cannot create %1. Nothing was imported.").arg(displayKey(entry.path)));
            for (const RegFileValue& value : entry.values) {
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

    platform::Registry& m_registry;
    Console m_console;
};

} // namespace

int runCommand(const QStringList& arguments, platform::Registry& registry, Console console) {
    return Runner(registry, console).run(arguments);
}

} // namespace quorvel::regtool
