#include "platform/program_instance.h"
#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace quorvel::platform {
namespace {

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

std::string getEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// On POSIX the hive names the program: each test has one of its own (on Windows the session does).
class ProgramInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_dir.path() / "run");
        setEnv("QUORVEL_REGISTRY", (m_dir.path() / "registry.sqlite").string());
        setEnv("XDG_RUNTIME_DIR", (m_dir.path() / "run").string());
    }
    void TearDown() override {
        setEnv("QUORVEL_REGISTRY", m_oldRegistry);
        setEnv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    test::TempDir m_dir;
    std::string m_oldRegistry = getEnv("QUORVEL_REGISTRY");
    std::string m_oldRuntime = getEnv("XDG_RUNTIME_DIR");
};

TEST_F(ProgramInstanceTest, TheFirstClaimHoldsItAndHearsEveryLaterStart) {
    InstanceClaim first = claimProgramInstance();
    ASSERT_TRUE(first.held) << first.problem;
    EXPECT_EQ(first.problem, "");

    // A start that asks while the first is still starting up is answered once it listens.
    std::atomic<int> heard{0};
    std::string early = "<not asked>";
    std::thread asking([&] { early = askRunningProgramToShow(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    first.held->listen({[&] { ++heard; }, {}});
    asking.join();
    EXPECT_EQ(early, "");
    EXPECT_EQ(heard, 1);

    for (int start = 2; start <= 4; ++start) {
        const InstanceClaim later = claimProgramInstance();
        EXPECT_FALSE(later.held) << "start " << start << " would run a second copy";
        EXPECT_EQ(askRunningProgramToShow(), "");
        EXPECT_EQ(heard, start) << "heard before the answer";
    }

    // Its end lets the next start be the program.
    first.held.reset();
    InstanceClaim next = claimProgramInstance();
    ASSERT_TRUE(next.held) << next.problem;
    next.held->listen({[&] { heard += 10; }, {}});
    EXPECT_EQ(askRunningProgramToShow(), "");
    EXPECT_EQ(heard, 14);
}

#ifndef _WIN32
// Where the hive lies in a folder others may write to, another user may make the lock file first and hold
// it: that start is not ours, and this one runs rather than wait for an answer that never comes.
TEST_F(ProgramInstanceTest, ALockFileOfAnotherUserIsNotBelieved) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file that belongs to another user";
    const auto lockFile = m_dir.path() / "registry.sqlite.lock";
    const int squatter = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(squatter, 0);
    ASSERT_EQ(::fchown(squatter, 65534, 65534), 0);
    ASSERT_EQ(::flock(squatter, LOCK_EX | LOCK_NB), 0);

    const InstanceClaim claim = claimProgramInstance();
    EXPECT_TRUE(claim.held) << "a start held off by another user's lock";
    EXPECT_NE(claim.problem.find("belongs to another user"), std::string::npos) << claim.problem;
    ::close(squatter);
}
#endif

// The setup asks the running program to end before it replaces the program's files. The request is not
// lost when it comes while the program is still starting up, and asks for nothing else.
TEST_F(ProgramInstanceTest, ASetupsRequestToEndReachesTheRunningProgram) {
    EXPECT_NE(askRunningProgramToEnd(), "") << "asked although no program runs";

    InstanceClaim first = claimProgramInstance();
    ASSERT_TRUE(first.held) << first.problem;
    std::atomic<int> shown{0};
    std::atomic<int> ended{0};
    std::string early = "<not asked>";
    std::thread asking([&] { early = askRunningProgramToEnd(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    first.held->listen({[&] { ++shown; }, [&] { ++ended; }});
    asking.join();
    EXPECT_EQ(early, "");
    // Asking returns once the request is made, not once it is heard.
    for (int waited = 0; ended == 0 && waited < 100; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ended, 1);

    EXPECT_EQ(askRunningProgramToEnd(), "");
    for (int waited = 0; ended == 1 && waited < 100; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(shown, 0);

    // A later start still only asks for the window.
    EXPECT_EQ(askRunningProgramToShow(), "");
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(ended, 2);
}

} // namespace
} // namespace quorvel::platform
