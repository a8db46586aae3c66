#include "platform/program_instance.h"

#include <windows.h>

#include <sddl.h>

#include <chrono>
#include <thread>

namespace quorvel::platform {

namespace {

// A Windows set-up program looks for exactly this name to know that the program runs.
constexpr wchar_t MutexName[] = L"Local\\QuorvelUpdater.Instance";
// The setup signals this to ask the running program to end before it replaces its files: a named event is
// what an NSIS script reaches most simply (the pipe's name carries the user's SID).
constexpr wchar_t EndEventName[] = L"Local\\QuorvelUpdater.Quit";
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

// Pipes are seen across sessions and users: the name carries both, and only the user may write to it.
std::wstring pipeName() {
    std::wstring name = L"\\\\.\\pipe\\QuorvelUpdater.Instance";
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        Handle owned(token);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            wchar_t* sid = nullptr;
            if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
                name += L'.';
                name += sid;
                LocalFree(sid);
            }
        }
    }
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
    explicit Win32Instance(Handle mutex)
        : m_mutex(std::move(mutex))
        , m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr))
        , m_end(m_mutex ? CreateEventW(nullptr, FALSE, FALSE, EndEventName) : nullptr) {}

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
        const std::wstring name = pipeName();
        Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        bool first = true;
        while (event && WaitForSingleObject(m_stop.get(), 0) == WAIT_TIMEOUT) {
            Handle pipe(CreateNamedPipeW(
                name.c_str(),
                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 16, 16, 0,
                nullptr));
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

    Handle m_mutex;
    Handle m_stop;
    Handle m_end;
    std::thread m_thread;
    std::thread m_endThread;
};

} // namespace

InstanceClaim claimProgramInstance() {
    Handle mutex(CreateMutexW(nullptr, FALSE, MutexName));
    const DWORD error = GetLastError();
    if (mutex && error == ERROR_ALREADY_EXISTS)
        return {};
    if (!mutex) {
        // Another user's program in this session (a program started as someone else) has the name.
        return {std::make_unique<Win32Instance>(nullptr), errorText("the instance mutex", error)};
    }
    return {std::make_unique<Win32Instance>(std::move(mutex)), {}};
}

std::string askRunningProgramToShow() {
    const std::wstring name = pipeName();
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
    Handle end(OpenEventW(EVENT_MODIFY_STATE, FALSE, EndEventName));
    if (!end)
        return errorText("the running program's end event");
    if (!SetEvent(end.get()))
        return errorText("the running program's end event");
    return {};
}

} // namespace quorvel::platform
