/*
 * Checks that the real program, ended by a signal, still writes its settings and exits with code
 * 0. Each test points a child at a fresh home and hive through its environment, waits until it is
 * idle, sends the signal and then reads the hive from the test process. The hive is read only
 * after the child has ended, because the save under test happens on the way out. One test does
 * this with a message box open, the other at rest for three signals.
 */
#include "program_process.h"
#include "test_support.h"

#include "platform/registry.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

namespace quorvel::test {
namespace {

// A missing value or one of another type comes back as a placeholder, so the caller's comparison
// fails with a readable text and no null value is dereferenced.
QString readText(platform::RegistryKey& key, std::u16string_view name) {
    const auto value = key.readValue(name);
    if (!value || value->type != platform::REG_TYPE_SZ)
        return QStringLiteral("<no string>");
    return QString::fromStdU16String(value->text);
}

struct SignalCase {
    const char* name;
    int signal;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the signal's name in
// place of the struct's raw bytes.
void PrintTo(const SignalCase& signalCase, std::ostream* out) {
    *out << signalCase.name;
}

class ProgramEnd : public ::testing::TestWithParam<SignalCase> {};

// A failed ASSERT here leaves only this helper and not the test that called it, so callers should
// have nothing after it that relies on the settings.
void expectSettingsSaved(const ScopedTestHome& home) {
    const auto registry = platform::openCurrentUserRegistry();
    const auto settings =
        registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\", platform::RegAccess::Read);
    ASSERT_TRUE(settings) << "no settings key in " << home.registryFile().toStdString();
    const auto count = settings->readValue(u"AppCount");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->type, platform::REG_TYPE_DWORD);
    EXPECT_EQ(count->dword, 12u);
    EXPECT_EQ(readText(*settings, u"App0Name"), QStringLiteral("Quorvel Hub"));
}

// A signal while a message box waits for OK: the box closes, the settings are saved, and the process is gone
// within two seconds.
TEST(ProgramEndWithABoxOpen, SigtermClosesTheBoxAndSaves) {
    ScopedTestHome home;
    // A damaged hive makes the program say so in a message box as soon as it runs.
    QFile damaged(home.registryFile());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();
    ProgramProcess program;
    // The offscreen platform needs no display server, so the test also runs on a machine without
    // one.
    program.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.environment().insert(QStringLiteral("QUORVEL_REGISTRY"), home.registryFile());
    program.environment().insert(QStringLiteral("XDG_CONFIG_HOME"), home.path(QStringLiteral("config")));
    program.environment().insert(QStringLiteral("HOME"), home.path(QStringLiteral("home")));

    ASSERT_TRUE(program.start()) << ProgramProcess::executable().toStdString();
    // An open message box sleeps in an event loop of its own, so the program counts as idle while
    // the box waits for OK.
    ASSERT_TRUE(program.waitUntilIdle()) << "never came to rest:\n" << program.output().toStdString();
    ASSERT_TRUE(program.endWith(SIGTERM, 2000)) << "still running 2 s after SIGTERM:\n"
                                                << program.output().toStdString();
    expectSettingsSaved(home);
}

// A session end or Ctrl+C reaches the running program as a signal; it must still save its settings.
TEST_P(ProgramEnd, SignalAtRestSavesTheSettings) {
    ScopedTestHome home;
    ProgramProcess program;
    program.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.environment().insert(QStringLiteral("QUORVEL_REGISTRY"), home.registryFile());
    program.environment().insert(QStringLiteral("XDG_CONFIG_HOME"), home.path(QStringLiteral("config")));
    program.environment().insert(QStringLiteral("HOME"), home.path(QStringLiteral("home")));

    ASSERT_TRUE(program.start()) << ProgramProcess::executable().toStdString();
    ASSERT_TRUE(program.waitUntilIdle()) << "never came to rest:\n" << program.output().toStdString();
    ASSERT_TRUE(program.endWith(GetParam().signal)) << "did not end cleanly on " << GetParam().name << ":\n"
                                                    << program.output().toStdString();

    const auto registry = platform::openCurrentUserRegistry();
    const auto settings =
        registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings\\", platform::RegAccess::Read);
    ASSERT_TRUE(settings) << "no settings key in " << home.registryFile().toStdString();
    const auto count = settings->readValue(u"AppCount");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->type, platform::REG_TYPE_DWORD);
    EXPECT_EQ(count->dword, 12u);
    EXPECT_EQ(readText(*settings, u"App0Name"), QStringLiteral("Quorvel Hub"));

    const auto own = registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\", platform::RegAccess::Read);
    ASSERT_TRUE(own);
    // The expected path has its symbolic links resolved, so the program has to store the canonical
    // path, whatever path it was started by.
    EXPECT_EQ(readText(*own, u"Path"), QFileInfo(ProgramProcess::executable()).canonicalFilePath());
}

// The generator puts the signal's name into the test name, so a single case can be picked with a
// filter ending in "/SIGHUP".
INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnd,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

} // namespace
} // namespace quorvel::test
