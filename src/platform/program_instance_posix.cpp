/*
 * Keeps one program per hive by an flock on a file beside it, and lets later starts reach the
 * holder over a Unix socket. claimProgramInstance takes the lock; the PosixInstance it returns
 * keeps it and, once listen is called, answers one-byte requests on its own thread. The ask
 * functions work out the same socket path from the hive, connect, send their byte and wait for the
 * answer. The lock alone decides who runs, and listen relies on it when it unlinks whatever stands
 * at the socket path.
 */
#include "platform/hive_location.h"
#include "platform/program_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quorvel::platform {

namespace {

namespace fs = std::filesystem;

constexpr char ShowRequest = 'S';
constexpr char EndRequest = 'E';
constexpr char Heard = 'K';
constexpr int AnswerTimeoutMs = 5000;
// A first start that has just taken the lock binds its socket a moment later.
constexpr auto ConnectPatience = std::chrono::seconds(3);

std::string lastError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Owns one descriptor, -1 for none. Not copyable: two owners would close the same number twice,
// and the second close could hit a descriptor opened since.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// The folder is the user's own: the runtime folder (mode 0700 by its standard), else the hive's folder.
// The name comes from the hive, so programs on other hives (tests, demos) never meet.
std::optional<fs::path> socketPath(const fs::path& hive) {
    // Absolute and with links resolved, so that two spellings of one hive path give the same hash
    // and the two processes meet.
    std::error_code error;
    const fs::path absolute = fs::weakly_canonical(fs::absolute(hive, error), error);
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const unsigned char c : absolute.native()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // 16 characters, 16 hex digits and the NUL make 33, within 40.
    char name[40];
    std::snprintf(name, sizeof name, "quorvel-updater-%016llx", static_cast<unsigned long long>(hash));
    fs::path folder = absolute.parent_path();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat info = {};
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid())
            folder = runtime;
    }
    fs::path path = folder / name;
    // Equal size is refused too, as the NUL needs a place: with a sun_path of 108 bytes, 107
    // characters are the longest path.
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path))
        return std::nullopt;
    return path;
}

// Copies without a length check, so the path must have passed socketPath; the zeroed struct
// supplies the terminating NUL.
sockaddr_un addressOf(const fs::path& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

// Also true on a hangup or error; the callers' read then does not return 1, which they treat as
// failure. A signal restarts the full timeout.
bool waitReadable(int fd, int timeoutMs) {
    pollfd one = {fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&one, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

class PosixInstance : public ProgramInstance {
public:
    PosixInstance(int lock, std::optional<fs::path> socket)
        : m_lock(lock)
        , m_socketPath(std::move(socket)) {}

    // The byte wakes serve out of its endless poll, and the join comes before the descriptors it
    // polls are closed. A callback still running is waited for, so the instance must not be
    // destroyed from inside one.
    ~PosixInstance() override {
        if (m_thread.joinable()) {
            const char stop = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_stop[1], &stop, 1);
            m_thread.join();
        }
        for (int fd : m_stop) {
            if (fd >= 0)
                ::close(fd);
        }
        if (m_listener.get() >= 0 && m_socketPath) {
            // Only our own: the lock is still held, so no later program has bound its socket there yet.
            ::unlink(m_socketPath->c_str());
        }
    }

    void listen(InstanceRequests requests) override {
        if (!m_socketPath || m_thread.joinable())
            return;
        ::unlink(m_socketPath->c_str()); // left by a program that crashed: the lock says it has gone
        m_listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un address = addressOf(*m_socketPath);
        // The socket file is thus created without rights for group or others. The umask belongs to
        // the whole process, so it is put back at once.
        const mode_t previous = ::umask(0077);
        const bool bound =
            m_listener.get() >= 0 &&
            ::bind(m_listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::umask(previous);
        if (!bound || ::listen(m_listener.get(), 8) != 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) {
            m_listener.reset();
            return;
        }
        // Started last, since serve reads m_listener and m_stop without a lock.
        m_thread = std::thread([this, requests = std::move(requests)] { serve(requests); });
    }

private:
    // Takes one caller at a time and runs the callbacks on this thread, so a slow callback delays
    // its own answer and the next callers.
    void serve(const InstanceRequests& requests) {
        for (;;) {
            pollfd watched[2] = {{m_listener.get(), POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Looked at before the listener, so that waiting callers cannot put off the end.
            if (watched[1].revents != 0)
                return;
            Descriptor caller(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (caller.get() < 0)
                continue;
            ucred peer = {};
            socklen_t size = sizeof peer;
            // The folder keeps other users out; this holds where it could not (a hive in a shared folder).
            if (::getsockopt(caller.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                peer.uid != ::getuid())
                continue;
            char request = 0;
            // A caller that connects and sends nothing holds up the others for five seconds at
            // most.
            if (!waitReadable(caller.get(), AnswerTimeoutMs) || ::read(caller.get(), &request, 1) != 1)
                continue;
            if (request == ShowRequest && requests.show)
                requests.show();
            else if (request == EndRequest && requests.end)
                requests.end();
            // Sent once the callback has returned, but also for a byte that matched no callback:
            // it confirms receipt, not effect.
            [[maybe_unused]] const ssize_t written = ::write(caller.get(), &Heard, 1);
        }
    }

    Descriptor m_lock;
    std::optional<fs::path> m_socketPath;
    Descriptor m_listener;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

struct Place {
    fs::path lockFile;
    std::optional<fs::path> socket;
};

std::optional<Place> place() {
    const auto hive = hiveLocation();
    if (!hive)
        return std::nullopt;
    fs::path lock = *hive;
    // Appends to the file name, where /= would look for a file inside the hive's path.
    lock += ".lock";
    return Place{lock, socketPath(*hive)};
}

} // namespace

InstanceClaim claimProgramInstance() {
    const auto where = place();
    if (!where)
        return {std::make_unique<PosixInstance>(-1, std::nullopt), "no home folder for the settings"};
    std::error_code error;
    fs::create_directories(where->lockFile.parent_path(), error);
    // The file's existence means nothing, only the flock on it, so a leftover file does no harm.
    // O_CLOEXEC keeps programs started from here from inheriting the lock and holding it after
    // this one ends.
    const int lock = ::open(where->lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return {std::make_unique<PosixInstance>(-1, std::nullopt), lastError(where->lockFile.c_str())};
    // In a folder others may write to, another user can make the lock first and hold it, and so end every
    // start of ours: a lock that is not our own file is not ours to believe.
    struct stat info = {};
    // Checks the opened descriptor, not the path, so the file examined is the one locked.
    if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(lock);
        return {std::make_unique<PosixInstance>(-1, std::nullopt),
                where->lockFile.string() + " belongs to another user; it is not used"};
    }
    // Released by the system when the process ends, however it ends.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        // errno is read here and on the next line, before close can change it.
        const bool held = errno == EWOULDBLOCK;
        std::string problem = lastError(where->lockFile.c_str());
        ::close(lock);
        if (held)
            return {};
        return {std::make_unique<PosixInstance>(-1, std::nullopt), problem};
    }
    return {std::make_unique<PosixInstance>(lock, where->socket), {}};
}

namespace {

std::string ask(char request) {
    const auto where = place();
    if (!where || !where->socket)
        return "the running program cannot be reached from here";
    const fs::path& path = *where->socket;
    const auto deadline = std::chrono::steady_clock::now() + ConnectPatience;
    Descriptor connection;
    for (;;) {
        struct stat info = {};
        // lstat, so a symbolic link does not count; repeated each round, as the socket may appear
        // while waiting.
        const bool ours =
            ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
        if (ours) {
            connection.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_un address = addressOf(path);
            if (connection.get() >= 0 &&
                ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                break;
        }
        // Tested after the attempt, so at least one is made; pauses of 50 ms allow some 60 in
        // three seconds.
        if (std::chrono::steady_clock::now() >= deadline)
            return ours ? lastError(path.c_str()) : "the running program does not answer at " + path.string();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (::write(connection.get(), &request, 1) != 1)
        return lastError(path.c_str());
    char answer = 0;
    // A holder that hangs up without answering gives a read of 0, which ends here as well.
    if (!waitReadable(connection.get(), AnswerTimeoutMs) || ::read(connection.get(), &answer, 1) != 1 ||
        answer != Heard)
        return "the running program did not answer";
    return {};
}

} // namespace

std::string askRunningProgramToShow() {
    return ask(ShowRequest);
}

std::string askRunningProgramToEnd() {
    return ask(EndRequest);
}

} // namespace quorvel::platform
