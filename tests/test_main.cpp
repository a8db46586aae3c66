#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No test may reach the user's own hive or folders; tests that need them set their own.
    QTemporaryDir home;
    qputenv("QUORVEL_REGISTRY", home.filePath("registry.sqlite").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel Updater"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
