#include "shortcuts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace quorvel::platform {

namespace {

constexpr char kEntryFileName[] = "quorvel-updater.desktop";

QString toQString(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::filesystem::path toPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The escapes of the string value type; a leading blank would otherwise be dropped as white space.
QString escapeValue(const QString& value) {
    QString escaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\')
            escaped += QLatin1String("\\\\");
        else if (c == u'\n')
            escaped += QLatin1String("\\n");
        else if (c == u'\t')
            escaped += QLatin1String("\\t");
        else if (c == u'\r')
            escaped += QLatin1String("\\r");
        else if (c == u' ' && i == 0)
            escaped += QLatin1String("\\s");
        else
            escaped += c;
    }
    return escaped;
}

// One Exec argument by the quoting rules; "%" is doubled so that it is never taken for a field code. The
// string escapes of escapeValue() come on top of this, when the whole line is written.
QString quoteExecArgument(const QString& argument, bool alwaysQuote) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool quote = alwaysQuote || argument.isEmpty() ||
                       std::any_of(argument.begin(), argument.end(),
                                   [](QChar c) { return reserved.contains(c) || c.isSpace(); });
    QString out;
    if (quote)
        out += u'"';
    for (const QChar c : argument) {
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\';
        if (c == u'%')
            out += u'%';
        out += c;
    }
    if (quote)
        out += u'"';
    return out;
}

QString execLine(const ShellLink& link) {
    const QString target = toQString(link.target);
    QStringList parts;
    // GLib looks the program up before it turns "%%" back into "%", so it would not find a program whose path
    // holds one; env takes the expanded path as an argument instead.
    if (target.contains(u'%'))
        parts.append(QStringLiteral("env"));
    parts.append(quoteExecArgument(target, true));
    const QStringList arguments = QString::fromStdU16String(link.arguments)
                                      .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& argument : arguments)
        parts.append(quoteExecArgument(argument, false));
    return parts.join(u' ');
}

QByteArray desktopEntry(const ShellLink& link) {
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Quorvel Updater\n");
    text += QLatin1String("Comment=") + escapeValue(QString::fromStdU16String(link.description)) + u'\n';
    text += QLatin1String("Exec=") + escapeValue(execLine(link)) + u'\n';
    text += QLatin1String("Path=") + escapeValue(toQString(link.workingDirectory)) + u'\n';
    text += QStringLiteral("Icon=quorvel-updater\n"
                           "Terminal=false\n");
    return text.toUtf8();
}

QString configHome() {
    const QString configured = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    const QString home = QDir::homePath();
    return home.isEmpty() ? QString() : home + QLatin1String("/.config");
}

class XdgShortcutWriter final : public ShortcutWriter {
public:
    bool write(ShortcutFolder folder, const ShellLink& link) override {
        const QString fileName = toQString(location(folder));
        if (fileName.isEmpty() || link.target.empty() || !QDir().mkpath(QFileInfo(fileName).absolutePath()))
            return false;
        // Written beside and renamed over the old entry, so a desktop never sees half a file.
        QSaveFile file(fileName);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const QByteArray content = desktopEntry(link);
        if (file.write(content) != content.size() || !file.commit())
            return false;
        // Desktops start only entries on the desktop that are executable (they ask about the rest).
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (folder == ShortcutFolder::Desktop)
            permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        return QFile::setPermissions(fileName, permissions);
    }

    std::filesystem::path location(ShortcutFolder folder) const override {
        QString directory;
        if (folder == ShortcutFolder::Startup) {
            const QString config = configHome();
            if (!config.isEmpty())
                directory = config + QLatin1String("/autostart");
        } else {
            directory = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        }
        if (directory.isEmpty())
            return {};
        return toPath(QDir(directory).filePath(QLatin1String(kEntryFileName)));
    }
};

} // namespace

std::unique_ptr<ShortcutWriter> createSystemShortcutWriter() {
    return std::make_unique<XdgShortcutWriter>();
}

} // namespace quorvel::platform
