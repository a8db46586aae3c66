#include "platform/program_instance_win32.h"
#include "platform/program_instance.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <thread>

namespace quorvel::platform {

namespace {

// A Windows set-up program looks for the mutex to know that the program runs, and signals the event to ask
// it to end before it replaces its files (packaging/windows/quorvel-updater.nsi spells both names). Both end
// in the user's SID: another user in the session must neither stand in for the program nor end it.
constexpr wchar_t MutexPrefix[] = L"Local\\QuorvelUpdater.Instance.";
constexpr wchar_t EndEventPrefix[] = L"Local\\QuorvelUpdater.Quit.";
constexpr char ShowRequest = 'S';
constexpr char Heard = 'K';
constexpr DWORD AnswerTimeoutMs = 5000;
constexpr auto ConnectPatience = std::chrono::seconds(3);

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

std::string errorText(const char* what, DWORD code = GetLastError()) {
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = std::string(what) + ": " + (text ? text : "error " + std::to_string(code));
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
        result.pop_back();
    return result;
}

// The user this process runs as; empty when the token cannot be read.
struct CurrentUser {
    std::string tokenUser; // TOKEN_USER and the SID it points into (on the heap: moves keep it valid)
    std::wstring sid;      // as text, for names and security descriptors

    PSID binary() const {
        return tokenUser.size() >= sizeof(TOKEN_USER)
                   ? reinterpret_cast<const TOKEN_USER*>(tokenUser.data())->User.Sid
                   : nullptr;
    }
    bool known() const { return !sid.empty(); }
};

CurrentUser currentUser() {
    CurrentUser user;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return user;
    Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.tokenUser.assign(size, '\0');
    wchar_t* text = nullptr;
    if (size && GetTokenInformation(token, TokenUser, user.tokenUser.data(), size, &size) &&
        ConvertSidToStringSidW(user.binary(), &text)) {
        user.sid = text;
        LocalFree(text);
    }
    return user;
}

// Owned by the user, who alone (and the system) may use it: set explicitly, as an administrator's objects
// would otherwise be owned by the Administrators group and fail the owner check.
class UserOnly {
public:
    explicit UserOnly(const CurrentUser& user) {
        const std::wstring sddl = L"O:" + user.sid + L"D:P(A;;GA;;;" + user.sid + L")(A;;GA;;;SY)";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (user.known() && ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            m_descriptor.reset(descriptor);
        m_attributes.lpSecurityDescriptor = m_descriptor.get();
    }
    bool made() const { return m_descriptor != nullptr; }
    SECURITY_ATTRIBUTES* attributes() { return &m_attributes; }

private:
    std::unique_ptr<void, LocalFreer> m_descriptor;
    SECURITY_ATTRIBUTES m_attributes = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

bool ownedByUser(HANDLE object, const CurrentUser& user) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    std::unique_ptr<void, LocalFreer> freed(descriptor);
    return objectOwnerIsUser(descriptor, user.binary());
}

// The user's end event, made or opened; null when someone else made one by that name.
Handle userEndEvent(const CurrentUser& user) {
    UserOnly security(user);
    if (!security.made())
        return nullptr;
    Handle event(CreateEventW(security.attributes(), FALSE, FALSE, (EndEventPrefix + user.sid).c_str()));
    if (event && GetLastError() == ERROR_ALREADY_EXISTS && !ownedByUser(event.get(), user))
        return nullptr;
    return event;
}

// Pipes are seen across sessions and users: the name carries both, and only the user may write to it.
std::wstring pipeName(const CurrentUser& user) {
    std::wstring name = L"\\\\.\\pipe\\QuorvelUpdater.Instance";
    if (user.known())
        name += L'.' + user.sid;
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session))
        name += L'.' + std::to_wstring(session);
    return name;
}

// Waits for an overlapped operation on handle; false when stop was set first or it failed.
bool finish(HANDLE handle, OVERLAPPED& overlapped, HANDLE stop, DWORD timeoutMs, DWORD* transferred) {
    const HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD woken = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeoutMs);
    if (woken != WAIT_OBJECT_0) {
        CancelIo(handle);
        DWORD ignored = 0;
        GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
        return false;
    }
    return GetOverlappedResult(handle, &overlapped, transferred, FALSE) != 0;
}

class Win32Instance : public ProgramInstance {
public:
    // Made with the claim, so that a request to end made before listen is kept until then (auto-reset).
    Win32Instance(Handle mutex, CurrentUser user)
        : m_user(std::move(user))
        , m_mutex(std::move(mutex))
        , m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr))
        , m_end(m_mutex ? userEndEvent(m_user) : nullptr) {}

    ~Win32Instance() override {
        SetEvent(m_stop.get());
        if (m_thread.joinable())
            m_thread.join();
        if (m_endThread.joinable())
            m_endThread.join();
    }

    void listen(InstanceRequests requests) override {
        if (!m_mutex || !m_stop || m_thread.joinable())
            return;
        if (m_end)
            m_endThread = std::thread([this, end = requests.end] { serveEnd(end); });
        m_thread = std::thread([this, show = std::move(requests.show)] { serve(show); });
    }

private:
    void serveEnd(const std::function<void()>& onEndRequest) {
        const HANDLE events[2] = {m_stop.get(), m_end.get()};
        while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            if (onEndRequest)
                onEndRequest();
        }
    }

    void serve(const std::function<void()>& onShowRequest) {
        const std::wstring name = pipeName(m_user);
        UserOnly security(m_user);
        Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        bool first = true;
        while (event && WaitForSingleObject(m_stop.get(), 0) == WAIT_TIMEOUT) {
            Handle pipe(CreateNamedPipeW(
                name.c_str(),
                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 16, 16, 0,
                security.made() ? security.attributes() : nullptr));
            if (pipe.get() == INVALID_HANDLE_VALUE)
                return; // another user's program has the name: nobody is heard
            first = false;
            OVERLAPPED overlapped = {};
            overlapped.hEvent = event.get();
            ResetEvent(event.get());
            DWORD transferred = 0;
            if (!ConnectNamedPipe(pipe.get(), &overlapped)) {
                const DWORD error = GetLastError();
                if (error == ERROR_IO_PENDING) {
                    if (!finish(pipe.get(), overlapped, m_stop.get(), INFINITE, &transferred))
                        continue;
                } else if (error != ERROR_PIPE_CONNECTED) {
                    continue;
                }
            }
            char request = 0;
            ResetEvent(event.get());
            overlapped = {};
            overlapped.hEvent = event.get();
            bool read = ReadFile(pipe.get(), &request, 1, &transferred, &overlapped) != 0;
            if (!read && GetLastError() == ERROR_IO_PENDING)
                read = finish(pipe.get(), overlapped, m_stop.get(), AnswerTimeoutMs, &transferred);
            if (!read || transferred != 1)
                continue;
            if (request == ShowRequest && onShowRequest)
                onShowRequest();
            ResetEvent(event.get());
            overlapped = {};
            overlapped.hEvent = event.get();
            if (!WriteFile(pipe.get(), &Heard, 1, &transferred, &overlapped) &&
                GetLastError() == ERROR_IO_PENDING)
                finish(pipe.get(), overlapped, m_stop.get(), AnswerTimeoutMs, &transferred);
            FlushFileBuffers(pipe.get());
            DisconnectNamedPipe(pipe.get());
        }
    }

    const CurrentUser m_user;
    Handle m_mutex;
    Handle m_stop;
    Handle m_end;
    std::thread m_thread;
    std::thread m_endThread;
};

} // namespace

bool objectOwnerIsUser(const void* securityDescriptor, const void* userSid) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    return securityDescriptor && userSid &&
           GetSecurityDescriptorOwner(const_cast<void*>(securityDescriptor), &owner, &defaulted) && owner &&
           IsValidSid(owner) && EqualSid(owner, const_cast<void*>(userSid));
}

InstanceClaim claimProgramInstance() {
    CurrentUser user = currentUser();
    UserOnly security(user);
    if (!security.made())
        return {std::make_unique<Win32Instance>(nullptr, std::move(user)),
                errorText("the user's security descriptor")};
    Handle mutex(CreateMutexW(security.attributes(), FALSE, (MutexPrefix + user.sid).c_str()));
    const DWORD error = GetLastError();
    if (!mutex) {
        // Someone else made an object by the user's name and keeps the user out of it.
        return {std::make_unique<Win32Instance>(nullptr, std::move(user)),
                errorText("the instance mutex", error)};
    }
    if (error == ERROR_ALREADY_EXISTS) {
        if (ownedByUser(mutex.get(), user))
            return {};
        return {std::make_unique<Win32Instance>(nullptr, std::move(user)),
                "the instance mutex: made by another user"};
    }
    return {std::make_unique<Win32Instance>(std::move(mutex), std::move(user)), {}};
}

std::string askRunningProgramToShow() {
    const std::wstring name = pipeName(currentUser());
    const auto deadline = std::chrono::steady_clock::now() + ConnectPatience;
    Handle pipe;
    for (;;) {
        pipe.reset(
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (pipe.get() != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = GetLastError();
        if (std::chrono::steady_clock::now() >= deadline ||
            (error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY))
            return errorText("the running program's pipe", error);
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), 200);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The running program may then bring its window to the front, which Windows allows only the foreground.
    ULONG server = 0;
    if (GetNamedPipeServerProcessId(pipe.get(), &server))
        AllowSetForegroundWindow(server);
    DWORD transferred = 0;
    if (!WriteFile(pipe.get(), &ShowRequest, 1, &transferred, nullptr) || transferred != 1)
        return errorText("the running program's pipe");
    char answer = 0;
    if (!ReadFile(pipe.get(), &answer, 1, &transferred, nullptr) || transferred != 1 || answer != Heard)
        return "the running program did not answer";
    return {};
}

std::string askRunningProgramToEnd() {
    const CurrentUser user = currentUser();
    if (!user.known())
        return errorText("the user's SID");
    Handle end(OpenEventW(EVENT_MODIFY_STATE | READ_CONTROL, FALSE, (EndEventPrefix + user.sid).c_str()));
    if (!end)
        return errorText("the running program's end event");
    if (!ownedByUser(end.get(), user))
        return "the running program's end event: made by another user";
    if (!SetEvent(end.get()))
        return errorText("the running program's end event");
    return {};
}

} // namespace quorvel::platform
