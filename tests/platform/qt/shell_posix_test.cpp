/*
 * Checks how the POSIX shell starts programs and opens documents, folders and web addresses.
 * Programs are played by small scripts that write their arguments to a file, which the test waits
 * for and splits again. Desktop requests never leave the process: QDesktopServices passes file,
 * http and https addresses to a recorder object. Each test can therefore tell whether a request
 * ran a program, went to the desktop or did neither.
 */
#include "platform/shell.h"
#include "test_support.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

// Receives what QDesktopServices would have handed to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this by its name as text, so it must remain a slot with this exact
    // name and a QUrl parameter.
    void record(const QUrl& url) { urls.append(url); }
};

class PosixShell : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_recorder, "record");
    }
    void TearDown() override {
        // URL handlers are registered for the whole process, so they are taken back before the
        // recorder goes away with the fixture.
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    // A program that writes its arguments, each ended by a NUL, to `output`, and renames the file into place
    // only when done.
    QString makeRecorder(const QString& name, const QString& output) {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The path is placed between single quotes in the script, so it must not contain an
        // apostrophe itself.
        const QByteArray out = QFile::encodeName(output);
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + out +
                     ".part' && mv '" + out + ".part' '" + out + "'\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    static std::optional<QStringList> recordedArguments(const QString& output) {
        // nullopt means the program never reported within 20 seconds, while an empty list means it
        // ran without arguments.
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(output); }, 20000))
            return std::nullopt;
        QByteArray data = quorvel::test::readFile(output);
        QStringList arguments;
        if (data.isEmpty())
            return arguments;
        // Dropping the final NUL keeps split from adding an argument that was never passed. A lone
        // NUL becomes empty data and splits into one empty argument, which is why a file with no
        // bytes is handled earlier.
        data.chop(1);
        for (const QByteArray& part : data.split('\0'))
            arguments.append(QString::fromUtf8(part));
        return arguments;
    }

    QTemporaryDir m_dir;
    UrlRecorder m_recorder;
    std::unique_ptr<Shell> m_shell = createSystemShell();
};

TEST_F(PosixShell, StartPassesTheArgumentsAsTheyAre) {
    const QString output = m_dir.filePath(QStringLiteral("arguments"));
    const QString program = makeRecorder(QStringLiteral("my tools/record's \"it\""), output);
    // A command line put through a shell would change several of these: $HOME and * would expand,
    // the semicolon would begin a second command and the empty argument could vanish.
    const std::vector<std::u16string> arguments = {
        u"/minimize", u"two words", u"\"quoted\"", u"$HOME", u"*", u"; touch pwned", u"%1", u"", u"ünïcode",
    };
    ASSERT_TRUE(m_shell->start(std::filesystem::path(QFile::encodeName(program).toStdString()), arguments));
    QStringList expected;
    for (const auto& argument : arguments)
        expected.append(QString::fromStdU16String(argument));
    EXPECT_EQ(recordedArguments(output), expected);
    // Would exist in the working directory if the semicolon argument had been run as a command.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    EXPECT_TRUE(m_recorder.urls.isEmpty());
}

TEST_F(PosixShell, StartOfAMissingProgramFails) {
    EXPECT_FALSE(
        m_shell->start(std::filesystem::path(m_dir.filePath(QStringLiteral("missing")).toStdString()), {}));
    // An empty path has to fail as well, not only one that names no file.
    EXPECT_FALSE(m_shell->start({}, {}));
}

TEST_F(PosixShell, OpenStartsAnExecutable) {
    const QString output = m_dir.filePath(QStringLiteral("opened"));
    const QString program = makeRecorder(QStringLiteral("module"), output);
    ASSERT_TRUE(m_shell->open(program.toStdU16String()));
    EXPECT_EQ(recordedArguments(output), QStringList{});
    EXPECT_TRUE(m_recorder.urls.isEmpty());
}

TEST_F(PosixShell, OpenHandsDocumentsAndAddressesToTheDesktop) {
    // Read as a URL, # would begin a fragment, ? a query and % an escape, so this name arrives
    // whole only if it is treated as a local path.
    const QString document = m_dir.filePath(QStringLiteral("Quorvel setup #2 100% ?.exe"));
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    struct Case {
        QString text;
        QUrl url;
    };
    const Case cases[] = {
        {document, QUrl::fromLocalFile(document)},
        {m_dir.path(), QUrl::fromLocalFile(m_dir.path())},
        {QStringLiteral("https://updates.quorvel.example"),
         QUrl(QStringLiteral("https://updates.quorvel.example"))},
        {QStringLiteral("HTTP://updates.quorvel.example/list?x=1"),
         QUrl(QStringLiteral("http://updates.quorvel.example/list?x=1"))},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so a size of 1 proves that this call alone made exactly one
        // request.
        m_recorder.urls.clear();
        EXPECT_TRUE(m_shell->open(c.text.toStdU16String())) << c.text.toStdString();
        ASSERT_EQ(m_recorder.urls.size(), 1) << c.text.toStdString();
        EXPECT_EQ(m_recorder.urls.front(), c.url) << c.text.toStdString();
        if (c.url.isLocalFile()) {
            EXPECT_EQ(m_recorder.urls.front().toLocalFile(), c.text);
        }
    }
}

TEST_F(PosixShell, OpenOfNothingThereFails) {
    // Besides an empty text and a missing file, this covers an address without a host and one with
    // a blank in its host.
    for (const QString& text : {QString(), m_dir.filePath(QStringLiteral("missing.txt")),
                                QStringLiteral("https://"), QStringLiteral("https://exa mple/")})
        EXPECT_FALSE(m_shell->open(text.toStdU16String())) << text.toStdString();
    EXPECT_TRUE(m_recorder.urls.isEmpty());
}

} // namespace
} // namespace quorvel::platform

#include "shell_posix_test.moc"
