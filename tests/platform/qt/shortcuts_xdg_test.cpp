/*
 * Checks the desktop entry files that the shortcut writer makes for the autostart and desktop
 * folders on Linux. Tests write a link, read the file back and decode it in two layers: entryValue
 * undoes the string escapes, then splitExec undoes quoting and percent doubling to get the
 * argument list. That decoder is independent of the writer, and where the tools are installed,
 * desktop-file-validate and gio give a second opinion. All tests share a fixture whose test home
 * is set up before the writer is created.
 */
#include "platform/shortcuts.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

// Goes through the file name encoding in both directions, so that non-ASCII paths compare equal
// after a round trip.
std::filesystem::path toPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString toQString(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// The key's value as the Desktop Entry rules read it: string escapes undone.
std::optional<QString> entryValue(const QString& file, const QString& key) {
    const QString text = QString::fromUtf8(quorvel::test::readFile(file));
    for (const QString& line : text.split(u'\n')) {
        // The equals sign is part of the match, so asking for Name does not pick up a line such as
        // Name[de]=. The first match wins, whatever group it stands in.
        if (!line.startsWith(key + u'='))
            continue;
        const QString raw = line.mid(key.size() + 1);
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // A backslash at the very end has nothing to escape and is kept as it is.
            if (raw[i] != u'\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            const QChar next = raw[++i];
            // Any other escaped character stands for itself, so a doubled backslash gives one. A
            // single backslash in a quoted path takes four in the file: this step leaves two, and
            // splitExec leaves one.
            value += next == u's'   ? QChar(u' ')
                     : next == u'n' ? QChar(u'\n')
                     : next == u't' ? QChar(u'\t')
                     : next == u'r' ? QChar(u'\r')
                                    : next;
        }
        return value;
    }
    // A missing key gives nullopt, while a key with nothing after the equals sign gives an empty
    // string.
    return std::nullopt;
}

// The arguments an Exec value starts, by the quoting rules and with "%%" as the only field code.
std::optional<QStringList> splitExec(const QString& exec) {
    QStringList arguments;
    qsizetype i = 0;
    while (true) {
        while (i < exec.size() && exec[i] == u' ')
            ++i;
        // Reached after the last argument and any trailing blanks; an empty value gives an empty
        // list.
        if (i == exec.size())
            return arguments;
        QString argument;
        if (exec[i] == u'"') {
            // Walks to the closing quote. Blanks are ordinary characters here, so a quoted path
            // with spaces stays one argument.
            for (++i;; ++i) {
                if (i == exec.size())
                    return std::nullopt; // unterminated quote
                if (exec[i] == u'"')
                    break;
                if (exec[i] == u'\\') {
                    // Inside quotes a backslash may only precede a double quote, backtick, dollar
                    // sign or another backslash; anything else makes the whole value invalid.
                    if (++i == exec.size() || !QStringLiteral("\"`$\\").contains(exec[i]))
                        return std::nullopt;
                } else if (QStringLiteral("`$").contains(exec[i])) {
                    return std::nullopt; // must be escaped inside quotes
                }
                argument += exec[i];
            }
            // Steps over the closing quote.
            ++i;
        } else {
            while (i < exec.size() && exec[i] != u' ') {
                if (QStringLiteral("\t\n\"'\\><~|&;$*?#()`").contains(exec[i]))
                    return std::nullopt; // reserved characters need quotes
                argument += exec[i++];
            }
        }
        QString expanded;
        // Percent signs are handled after unquoting, so they count inside quotes too. For example,
        // "/a b/100%%" in quotes first becomes /a b/100%% and then /a b/100%, while a lone %u is
        // refused.
        for (qsizetype k = 0; k < argument.size(); ++k) {
            if (argument[k] == u'%') {
                if (k + 1 == argument.size() || argument[k + 1] != u'%')
                    return std::nullopt; // a field code the program never asked for
                ++k;
            }
            expanded += argument[k];
        }
        arguments.append(expanded);
    }
}

class XdgShortcuts : public ::testing::Test {
protected:
    QString startupFile() const {
        return m_home.path(QStringLiteral("config/autostart/quorvel-updater.desktop"));
    }

    static ShellLink linkTo(const QString& target, const std::u16string& arguments) {
        ShellLink link;
        link.target = toPath(target);
        link.arguments = arguments;
        // The working directory ends in a slash, and the tests expect the Path key to keep it.
        link.workingDirectory = toPath(QFileInfo(target).absolutePath() + u'/');
        link.description = u"Quorvel Updater for Quorvel";
        return link;
    }

    // Empty when the tool accepts the file; its complaints otherwise.
    static QString validate(const QString& file) {
        QProcess tool;
        // Merged so that complaints are caught whichever stream the tool writes them to.
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral("desktop-file-validate"), {file});
        // Also fails when the tool could not be started at all, so that case is not mistaken for
        // an accepted file.
        if (!tool.waitForFinished(30000))
            return QStringLiteral("desktop-file-validate did not finish");
        const QString output = QString::fromUtf8(tool.readAll()).trimmed();
        // Warnings and hints pass as long as the exit code is 0 and the word error does not
        // appear. A failure without output is reported by its exit code, since an empty result
        // would mean acceptance.
        if (tool.exitCode() != 0 || output.contains(QLatin1String("error"), Qt::CaseInsensitive))
            return output.isEmpty() ? QStringLiteral("exit code %1").arg(tool.exitCode()) : output;
        return {};
    }

    static bool haveValidator() {
        return !QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty();
    }

    // Declared before the writer, so it is in place when the writer is created and outlives it.
    quorvel::test::ScopedTestHome m_home;
    std::unique_ptr<ShortcutWriter> m_writer = createSystemShortcutWriter();
};

TEST_F(XdgShortcuts, LocationsAreTheAutostartAndDesktopFolders) {
    EXPECT_EQ(toQString(m_writer->location(ShortcutFolder::Startup)), startupFile());
    const QString desktop = toQString(m_writer->location(ShortcutFolder::Desktop));
    EXPECT_EQ(desktop, QDir(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
                           .filePath(QStringLiteral("quorvel-updater.desktop")));
    // Makes sure the entry lands below the test home and not on the real desktop of whoever runs
    // the tests.
    EXPECT_TRUE(desktop.startsWith(m_home.path())) << desktop.toStdString();
}

TEST_F(XdgShortcuts, EntriesHaveTheLinkFieldsAndPassValidation) {
    const QString target = m_home.path(QStringLiteral("opt/Quorvel Tools/quorvel-updater"));
    ASSERT_TRUE(m_writer->write(ShortcutFolder::Startup, linkTo(target, u"/minimize")));
    ASSERT_TRUE(m_writer->write(ShortcutFolder::Desktop, linkTo(target, u"")));

    const QString desktopFile = toQString(m_writer->location(ShortcutFolder::Desktop));
    // The target has a blank in its folder name, so this also shows that the path was quoted and
    // comes back as one argument.
    EXPECT_EQ(splitExec(*entryValue(startupFile(), QStringLiteral("Exec"))),
              (QStringList{target, QStringLiteral("/minimize")}));
    EXPECT_EQ(splitExec(*entryValue(desktopFile, QStringLiteral("Exec"))), QStringList{target});
    for (const QString& file : {startupFile(), desktopFile}) {
        EXPECT_EQ(entryValue(file, QStringLiteral("Type")), QStringLiteral("Application"));
        EXPECT_EQ(entryValue(file, QStringLiteral("Name")), QStringLiteral("Quorvel Updater"));
        EXPECT_EQ(entryValue(file, QStringLiteral("Comment")), QStringLiteral("Quorvel Updater for Quorvel"));
        EXPECT_EQ(entryValue(file, QStringLiteral("Icon")), QStringLiteral("quorvel-updater"));
        EXPECT_EQ(entryValue(file, QStringLiteral("Path")), QFileInfo(target).absolutePath() + u'/');
    }
    EXPECT_TRUE(QFileInfo(desktopFile).isExecutable());

    // Skipping ends the test here, but the field checks above have already run and still count.
    if (!haveValidator())
        GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
    EXPECT_EQ(validate(startupFile()).toStdString(), "");
    EXPECT_EQ(validate(desktopFile).toStdString(), "");
}

// Whatever the program's path holds, the desktop starts exactly it, with exactly "/minimize".
TEST_F(XdgShortcuts, ExecStartsTheTargetWhateverItsPath) {
    // Each name becomes a folder in the target path and brings in one kind of character that
    // quoting, string escapes or field codes treat specially. No program is put there, so writing
    // the entry must not depend on the target being present.
    const QStringList names = {
        QStringLiteral("plain"),
        QStringLiteral("with blanks  and\ttab"),
        QStringLiteral("double \"quoted\""),
        QStringLiteral("single 'quoted'"),
        QStringLiteral("back\\slash\\\\twice\\"),
        QStringLiteral("100% %u %%f"),
        QStringLiteral("$HOME ${PATH} `id` $(id)"),
        QStringLiteral("shell; & | < > * ? # ~ ( )"),
        QStringLiteral("équipe ünïcode"),
        QStringLiteral(" leading blank"),
    };
    for (const QString& name : names) {
        const QString target =
            m_home.path(QStringLiteral("tools/") + name + QStringLiteral("/quorvel-updater"));
        ASSERT_TRUE(m_writer->write(ShortcutFolder::Startup, linkTo(target, u"/minimize")))
            << name.toStdString();
        const auto exec = entryValue(startupFile(), QStringLiteral("Exec"));
        ASSERT_TRUE(exec);
        QStringList expected{target, QStringLiteral("/minimize")};
        // With a percent sign in its path, the program is expected to be started through env, with
        // the path as env's first argument. The signs are still doubled in the file: %%f in the
        // folder name is written as %%%%f, and splitExec turns it back.
        if (target.contains(u'%'))
            expected.prepend(QStringLiteral("env"));
        EXPECT_EQ(splitExec(*exec), expected) << name.toStdString() << " -> " << exec->toStdString();
        EXPECT_EQ(entryValue(startupFile(), QStringLiteral("Path")), QFileInfo(target).absolutePath() + u'/');
        // Only this check depends on the tool, so the loop goes on without it instead of skipping
        // the test.
        if (haveValidator()) {
            EXPECT_EQ(validate(startupFile()).toStdString(), "") << name.toStdString();
        }
    }
}

// GLib's own launcher (as GNOME starts autostart entries) runs exactly the program with exactly its argument.
TEST_F(XdgShortcuts, GlibLaunchesTheProgramWhateverItsPath) {
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        GTEST_SKIP() << "gio is not installed (package libglib2.0-bin)";
    const QString output = m_home.path(QStringLiteral("launched"));
    for (const QString& name : {QStringLiteral("blanks and \"quotes\" and 'apostrophes'"),
                                QStringLiteral("back\\slash $HOME `id`"), QStringLiteral("100% %u")}) {
        const QString target =
            m_home.path(QStringLiteral("tools/") + name + QStringLiteral("/quorvel-updater"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
        QFile script(target);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        const QByteArray out = QFile::encodeName(output);
        // The script records $0 before its arguments, so the output shows which path was started
        // as well as what was passed to it.
        script.write(
            "#!/bin/sh\n{ printf '%s\\0' \"$0\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '" +
            out + ".part' && mv '" + out + ".part' '" + out + "'\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Otherwise the file left by the previous name would end the wait below at once and be
        // compared with the wrong target.
        QFile::remove(output);

        ASSERT_TRUE(m_writer->write(ShortcutFolder::Startup, linkTo(target, u"/minimize")));
        QProcess launcher;
        launcher.setProcessChannelMode(QProcess::MergedChannels);
        launcher.start(gio, {QStringLiteral("launch"), startupFile()});
        ASSERT_TRUE(launcher.waitForFinished(30000));
        ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAll().toStdString();
        // The launcher may return before the program has finished, so its exit code says nothing
        // about the output being there yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(output); }, 20000)) << name.toStdString();
        QByteArray data = quorvel::test::readFile(output);
        // Removes the NUL after the last argument, which split would otherwise turn into an extra
        // empty one.
        data.chop(1);
        QStringList launched;
        for (const QByteArray& part : data.split('\0'))
            launched.append(QString::fromUtf8(part));
        // The list begins with the target even for the name with percent signs: env replaces
        // itself with the program and does not show up here.
        EXPECT_EQ(launched, (QStringList{target, QStringLiteral("/minimize")})) << name.toStdString();
    }
}

TEST_F(XdgShortcuts, WritingAgainReplacesTheEntry) {
    const QString first = m_home.path(QStringLiteral("old place/quorvel-updater"));
    const QString second = m_home.path(QStringLiteral("new place/quorvel-updater"));
    ASSERT_TRUE(m_writer->write(ShortcutFolder::Startup, linkTo(first, u"/minimize")));
    ASSERT_TRUE(m_writer->write(ShortcutFolder::Startup, linkTo(second, u"/minimize")));
    const QDir autostart(QFileInfo(startupFile()).absolutePath());
    // Hidden files are listed too, so a leftover temporary file would fail this as surely as a
    // second entry.
    EXPECT_EQ(autostart.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("quorvel-updater.desktop")});
    EXPECT_EQ(splitExec(*entryValue(startupFile(), QStringLiteral("Exec"))),
              (QStringList{second, QStringLiteral("/minimize")}));
}

TEST_F(XdgShortcuts, FolderThatCannotBeMadeFails) {
    // A file where the autostart folder should be.
    QFile blocker(m_home.path(QStringLiteral("config/autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(m_writer->write(ShortcutFolder::Startup,
                                 linkTo(m_home.path(QStringLiteral("quorvel-updater")), u"/minimize")));
    // The failed write must leave the file that is in the way untouched and not put a folder in
    // its place.
    EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}

} // namespace
} // namespace quorvel::platform
