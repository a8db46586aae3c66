/*
 * Checks the files that present the updater on a Linux desktop. The desktop entry and the
 * AppStream metainfo go through the system's validators, whose tests are skipped where the tool is
 * missing, and are then searched for the names and version they must agree on. The rendered icon
 * files are compared with the icon the program itself carries.
 */
#include "resources/artwork.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

const QString DesktopEntry = QStringLiteral(QUORVEL_SOURCE_DIR "/resources/desktop/quorvel-updater.desktop");
const QString MetaInfo =
    QStringLiteral(QUORVEL_SOURCE_DIR "/resources/desktop/io.github.quorvel.updater.metainfo.xml");

// An exit code of -1 means the tool gave none, so a check against 0 fails.
struct ToolRun {
    int exitCode = -1;
    QString output;
};

// Blocks for up to a minute. A tool that cannot start or does not finish gives the default result;
// the QProcess destructor kills one that still runs. Merged channels put error messages into the
// output too.
ToolRun runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return {};
    // QProcess's exit code has a meaning only after a normal exit, so a crash is reported as -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

} // namespace

TEST(DesktopFiles, DesktopEntryPassesDesktopFileValidate) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty())
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    const ToolRun run = runTool(tool, {DesktopEntry});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // The validator exits with 0 on hints too; an entry it has anything to say about is not clean.
    EXPECT_TRUE(run.output.trimmed().isEmpty()) << run.output.toStdString();
}

TEST(DesktopFiles, MetaInfoPassesAppStreamValidation) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (tool.isEmpty())
        GTEST_SKIP() << "appstreamcli (appstream) is not installed";
    const ToolRun run = runTool(tool, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                       QStringLiteral("--pedantic"), MetaInfo});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // Looked for apart from the exit code, so that a warning or info line fails the test even if
    // the tool returns 0.
    EXPECT_FALSE(run.output.contains(QStringLiteral("W:"))) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(QStringLiteral("I:"))) << run.output.toStdString();
}

TEST(DesktopFiles, NameTheInstalledIconAndRelease) {
    QFile entry(DesktopEntry);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    // The line breaks on both sides demand the whole line: a longer icon name does not match, nor
    // do Windows line ends.
    EXPECT_TRUE(text.contains("\nIcon=quorvel-updater\n"));
    EXPECT_TRUE(text.contains("\nExec=quorvel-updater\n"));

    QFile metainfo(MetaInfo);
    ASSERT_TRUE(metainfo.open(QIODevice::ReadOnly));
    const QByteArray xml = metainfo.readAll();
    EXPECT_TRUE(xml.contains("<launchable type=\"desktop-id\">quorvel-updater.desktop</launchable>"));
    // The closing quote is part of the search, so release 1.2 is not found in "1.20".
    EXPECT_TRUE(xml.contains(QByteArray("<release version=\"") + QUORVEL_RELEASE_VERSION + '"'));
}

// The hicolor PNGs are rendered at build time; every size the theme lists must be there and be the icon.
TEST(DesktopFiles, HicolorIconsAreRenderedAtEverySize) {
    for (int size : quorvel::ProgramIconSizes) {
        SCOPED_TRACE(size);
        // arg() fills both %1 marks, so size 48 gives the folder 48x48.
        const QImage png(QStringLiteral(QUORVEL_ICON_DIR "/%1x%1/apps/quorvel-updater.png").arg(size));
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(png.size(), QSize(size, size));
        EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32),
                  quorvel::programIconImage(size).convertToFormat(QImage::Format_ARGB32));
    }
}
