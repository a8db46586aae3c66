#include "platform/registry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// The offscreen platform reports every window call it cannot honour; that noise would hide real failures.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static const char* const noise[] = {"This plugin does not support", "systemTrayWindowChanged"};
    for (const char* n : noise) {
        if (message.contains(QLatin1String(n)))
            return;
    }
    qt_message_output(type, context, message);
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform reads fonts from a folder; Wine passes no QT_ variable on to the tests, so a
    // cross build's run names it here (the build machine's DejaVu, the fonts the tests see elsewhere).
    if (!qEnvironmentVariableIsEmpty("QUORVEL_TEST_FONTDIR"))
        qputenv("QT_QPA_FONTDIR", qgetenv("QUORVEL_TEST_FONTDIR"));
    // No test may reach the user's own hive or folders; tests that need them set their own.
    qInstallMessageHandler(quietHandler);
    QTemporaryDir home;
    qputenv("QUORVEL_REGISTRY", home.filePath("registry.sqlite").toUtf8());
#ifdef Q_OS_WIN
    // Windows has one registry for every process (a throwaway Wine prefix's, for the test run): each test
    // starts from the family's keys missing, as it does with a fresh hive elsewhere; so they run one at a
    // time.
    quorvel::platform::openCurrentUserRegistry()->deleteKey(u"Software\\Quorvel");
#endif
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    // Nothing outside the run's own folder: Qt would make /tmp/runtime-USER without a runtime folder, and
    // fontconfig its cache in the real home.
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        QDir().mkpath(home.filePath("runtime"));
        QFile::setPermissions(home.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toUtf8());
    }
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel Updater"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
