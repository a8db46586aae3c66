/*
 * Checks on Windows that the single-instance objects, a named mutex and a named event, count as
 * the program's only when the current user owns them. The helpers turn SIDs and SDDL text into
 * binary form and read an object's owner back as text. The tests first feed hand-made descriptors
 * to objectOwnerIsUser, then inspect the objects a real claim makes, then occupy the same names
 * with objects of a foreign owner before claiming. The names are fixed per user and session, so
 * each claim or foreign object must be released before the next part can use its name.
 */
#include "platform/program_instance.h"
#include "platform/program_instance_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::platform {
namespace {

// HANDLE is a void pointer, so unique_ptr<void> can own it. This fits calls that report failure
// with null, as the mutex, event and token functions here do.
struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle)
            CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

std::wstring userSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    Handle owned(token);
    DWORD size = 0;
    // The first call is meant to fail: it only stores the needed size, because a TOKEN_USER is
    // followed by a SID of variable length.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    wchar_t* text = nullptr;
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return {};
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// The names a setup program uses (packaging/windows/quorvel-updater.nsi): they are the contract.
std::wstring mutexName() {
    return L"Local\\QuorvelUpdater.Instance." + userSid();
}
std::wstring endEventName() {
    return L"Local\\QuorvelUpdater.Quit." + userSid();
}

// The caller owns the returned descriptor, which comes from LocalAlloc and is freed through
// LocalMemory.
LocalMemory descriptor(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR made = nullptr;
    EXPECT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, nullptr))
        << "SDDL " << std::string(sddl.begin(), sddl.end());
    return LocalMemory(made);
}

LocalMemory sid(const std::wstring& text) {
    PSID made = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(text.c_str(), &made));
    return LocalMemory(made);
}

std::wstring ownerOf(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR held = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &held) != ERROR_SUCCESS)
        return L"<unreadable>";
    // owner points into the block behind held, so that block must live until the SID has been
    // turned into text.
    LocalMemory freed(held);
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(owner, &text))
        return L"<no owner>";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

// Cuts each character to one byte, which keeps the text intact only for ASCII such as SIDs and the
// object names built from them.
std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

TEST(ProgramInstanceWin32, TheOwnerDecidesWhetherAnObjectIsTheUsers) {
    const std::wstring user = userSid();
    ASSERT_FALSE(user.empty());
    const LocalMemory userBinary = sid(user);
    struct Case {
        const char* what;
        std::wstring sddl;
        bool ours;
    };
    // The access list varies against the owner on purpose: full access for the user does not make
    // an object theirs, and access for everyone does not take it away. The last case has no O:
    // part, so its descriptor carries no owner at all.
    const Case cases[] = {
        {"owned by the user", L"O:" + user + L"D:(A;;GA;;;WD)", true},
        {"owned by the system, open to everyone", L"O:SYD:(A;;GA;;;WD)", false},
        {"owned by the Administrators, open to the user", L"O:BAD:(A;;GA;;;" + user + L")", false},
        {"owned by another user", L"O:S-1-5-21-1-2-3-1001D:(A;;GA;;;WD)", false},
        {"no owner, though the user is in the list", L"D:(A;;GA;;;" + user + L")", false},
    };
    for (const Case& c : cases) {
        const LocalMemory made = descriptor(c.sddl);
        EXPECT_EQ(objectOwnerIsUser(made.get(), userBinary.get()), c.ours) << c.what;
    }
    // A missing descriptor must count as not the user's.
    EXPECT_FALSE(objectOwnerIsUser(nullptr, userBinary.get()));
}

// What the program makes is owned by the user and open to the user and the system alone.
TEST(ProgramInstanceWin32, TheProgramsObjectsAreTheUsersAlone) {
    const std::wstring user = userSid();
    InstanceClaim claim = claimProgramInstance();
    ASSERT_TRUE(claim.held) << claim.problem;
    EXPECT_EQ(claim.problem, "");
    const LocalMemory userBinary = sid(user);
    const LocalMemory system = sid(L"S-1-5-18");
    for (const std::wstring& name : {mutexName(), endEventName()}) {
        // Mutexes and events share one namespace, and opening a name as the wrong type fails.
        // Trying the mutex first and then the event lets one loop serve both names. READ_CONTROL
        // is enough to read the owner and the access list.
        Handle object(OpenMutexW(READ_CONTROL, FALSE, name.c_str()));
        if (!object)
            object.reset(OpenEventW(READ_CONTROL, FALSE, name.c_str()));
        ASSERT_TRUE(object) << narrow(name) << " does not exist";
        EXPECT_EQ(narrow(ownerOf(object.get())), narrow(user)) << narrow(name);
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR held = nullptr;
        ASSERT_EQ(GetSecurityInfo(object.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &dacl, nullptr, &held),
                  static_cast<DWORD>(ERROR_SUCCESS));
        LocalMemory freed(held);
        // A null access list grants everyone full access, while an empty one grants nobody any;
        // both are ruled out before the entries are read.
        ASSERT_NE(dacl, nullptr) << narrow(name) << " is open to everyone";
        EXPECT_GT(dacl->AceCount, 0);
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            ASSERT_TRUE(GetAce(dacl, i, &ace));
            const auto* header = static_cast<ACE_HEADER*>(ace);
            // Only entries that allow access can open the object to someone, so other types are
            // passed over.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            // The SID is stored inside the entry itself, and SidStart is merely its first four
            // bytes.
            PSID granted = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
            EXPECT_TRUE(EqualSid(granted, userBinary.get()) || EqualSid(granted, system.get()))
                << narrow(name) << " grants access to someone else";
        }
    }
}

// Another user of the session may make the objects first, by the user's names, owned by themselves and open
// to everyone. Neither counts as the running program: the program starts, and no one but the user's own
// setup can end it.
TEST(ProgramInstanceWin32, ObjectsSomeoneElseMadeFirstAreNotThePrograms) {
    const LocalMemory foreign = descriptor(L"O:SYD:(A;;GA;;;WD)");
    // The attributes keep a bare pointer into foreign, so foreign has to outlive each create call
    // below.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, foreign.get(), FALSE};

    {
        Handle squatted(CreateMutexW(&attributes, FALSE, mutexName().c_str()));
        ASSERT_TRUE(squatted);
        // Wine, like Windows, keeps the owner it was given; otherwise the case below would prove nothing.
        ASSERT_EQ(narrow(ownerOf(squatted.get())), "S-1-5-18");
        // The claim is held although the name is taken, and problem is filled in as well, so held
        // alone does not mean that all went smoothly.
        InstanceClaim claim = claimProgramInstance();
        ASSERT_TRUE(claim.held) << "a mutex of someone else's counted as the running program";
        EXPECT_NE(claim.problem, "");
    }

    // A manual-reset event, not signalled at first: once set it stays set, so a listener wrongly
    // waiting on it could not miss it.
    Handle squattedEnd(CreateEventW(&attributes, TRUE, FALSE, endEventName().c_str()));
    ASSERT_TRUE(squattedEnd);
    ASSERT_EQ(narrow(ownerOf(squattedEnd.get())), "S-1-5-18");
    InstanceClaim claim = claimProgramInstance();
    ASSERT_TRUE(claim.held) << claim.problem;
    EXPECT_EQ(claim.problem, "");
    std::atomic<int> shown{0};
    std::atomic<int> ended{0};
    claim.held->listen({[&] { ++shown; }, [&] { ++ended; }});
    EXPECT_NE(askRunningProgramToEnd(), "") << "the request went to someone else's event";
    ASSERT_TRUE(SetEvent(squattedEnd.get()));
    // A later start is still heard; an end request would have been heard by then too (one thread each, both
    // waiting already).
    EXPECT_EQ(askRunningProgramToShow(), "");
    // Gives a wrongly attached listener time to react before the count of end requests is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(ended, 0) << "someone else's event ended the program";
}

} // namespace
} // namespace quorvel::platform
