#include "platform/hive_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvel::platform::hive {

namespace {

constexpr int kApplicationId = 0x51524547; // "QREG": tells our hive from any other SQLite file
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS regkey(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER REFERENCES regkey(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS regvalue(
    key INTEGER NOT NULL REFERENCES regkey(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(key, fold));
INSERT OR IGNORE INTO regkey(id, parent, name, fold) VALUES(1, NULL, '', '');
)sql";

// An advisory lock on the hive's folder. Opening takes it shared and moving a damaged file aside takes it
// alone: SQLite finds a hive's journal by the file's name, so a connection to a file that is moved aside
// while it is being opened would take the fresh hive's journal for its own and write that hive's pages into
// the damaged file.
class FolderLock {
public:
    FolderLock(const std::filesystem::path& folder, int operation)
        : m_fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd >= 0)
            while (::flock(m_fd, operation) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd;
};

enum class FileKind {
    New,     // nothing there yet, an empty file, or a database without tables: a hive is made in it
    Hive,    // ours
    Damaged, // ours (or garbage in our own place) and unusable: moved aside
    Foreign, // someone else's: never written to, never moved
    Busy,    // another process holds it: worth another try
    Unreadable,
};

struct Identification {
    FileKind kind = FileKind::Unreadable;
    std::optional<FileIdentity> identity;
    std::string reason; // why it is unreadable, in the system's words
};

Identification unreadable(std::string reason, std::optional<FileIdentity> identity = std::nullopt) {
    return {FileKind::Unreadable, identity, std::move(reason)};
}

std::uint32_t bigEndian32(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

// Tells what the file is while only reading it: SQLite changes a file as soon as a setting such as its
// journal mode is asked for, so nothing of that kind happens before the file is known to be ours.
Identification identifyFile(const std::filesystem::path& file, int busyTimeoutMs) {
    struct stat link {};
    if (::lstat(file.c_str(), &link) != 0)
        return errno == ENOENT ? Identification{FileKind::New, std::nullopt, {}}
                               : unreadable(std::strerror(errno));
    // Garbage where the hive belongs is a hive destroyed; the same behind a link is someone else's file. So
    // is a missing or empty file reached through a link: a hive is made only in the hive's own place.
    const bool ownPlace = S_ISREG(link.st_mode);
    const FileKind fresh = ownPlace ? FileKind::New : FileKind::Foreign;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? Identification{fresh, std::nullopt, {}} : unreadable(std::strerror(errno));
    struct stat info {};
    unsigned char header[100] = {};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    const FileIdentity identity{info.st_dev, info.st_ino};
    if (!S_ISREG(info.st_mode))
        return {FileKind::Foreign, identity, {}};
    if (got < 0)
        return unreadable(std::strerror(errno), identity);
    if (got == 0)
        return {fresh, identity, {}};
    if (got < ssize_t(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
        return {ownPlace ? FileKind::Damaged : FileKind::Foreign, identity, {}};
    const std::uint32_t headerId = bigEndian32(header + 68);
    if (headerId != 0 && headerId != std::uint32_t(kApplicationId))
        return {FileKind::Foreign, identity, {}};

    // The header may lag behind the write-ahead log of a hive just made: SQLite itself, read-only, says
    // which it is.
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    DbHandle db(raw);
    auto byCode = [&](int code) {
        code &= 0xFF;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            return Identification{FileKind::Busy, identity, {}};
        if (isDamage(code))
            return Identification{headerId == std::uint32_t(kApplicationId) ? FileKind::Damaged
                                                                            : FileKind::Foreign,
                                  identity,
                                  {}};
        return unreadable(sqlite3_errstr(code), identity);
    };
    if (rc != SQLITE_OK)
        return byCode(rc);
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), busyTimeoutMs);
    sqlite3_stmt* stmtRaw = nullptr;
    if (sqlite3_prepare_v2(db.get(),
                           "SELECT (SELECT application_id FROM pragma_application_id), "
                           "(SELECT count(*) FROM sqlite_schema)",
                           -1, &stmtRaw, nullptr) != SQLITE_OK)
        return byCode(sqlite3_errcode(db.get()));
    Statement stmt(stmtRaw);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        return byCode(sqlite3_errcode(db.get()));
    const auto appId = sqlite3_column_int64(stmt.get(), 0);
    const auto tables = sqlite3_column_int64(stmt.get(), 1);
    if (appId == kApplicationId)
        return {FileKind::Hive, identity, {}};
    if (appId == 0 && tables == 0)
        return {fresh, identity, {}};
    return {FileKind::Foreign, identity, {}};
}

// The settings are the user's alone: another user who can open the hive or its journals can read them, and
// by holding a lock on them stall every write. A new hive is made that way (SQLite gives its journals the
// database's mode); one of the user's own left open to others is closed. Someone else's is left as it is.
void keepPrivate(const std::filesystem::path& file) {
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0)
        ::close(made);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto path = file;
        path += suffix;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 077) != 0)
            (void)::fchmod(fd, info.st_mode & 0600);
        ::close(fd);
    }
}

} // namespace

std::optional<FileIdentity> identityOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

OpenResult openHiveFile(const std::filesystem::path& file, int busyTimeoutMs) {
    FolderLock lock(file.parent_path(), LOCK_SH);
    const Identification found = identifyFile(file, busyTimeoutMs);
    switch (found.kind) {
    case FileKind::New:
    case FileKind::Hive:
        break;
    case FileKind::Damaged:
        return {nullptr, true, false, found.identity, {}};
    case FileKind::Foreign:
        return {nullptr,
                false,
                false,
                {},
                file.string() + " is not a Quorvel registry hive; it is left as it is"};
    case FileKind::Busy:
        return {nullptr, false, true, {}, {}};
    case FileKind::Unreadable:
        return {nullptr, false, false, {}, file.string() + ": " + found.reason};
    }
    keepPrivate(file);
    const auto before = identityOf(file);
    // Another process may have put another file in its place since it was looked at.
    if (found.identity && before != found.identity)
        return {nullptr, false, true, {}, {}};
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK)
        return {nullptr, isDamage(rc), false, before, file.string() + ": " + sqlite3_errstr(rc)};
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), busyTimeoutMs);

    auto failed = [&db, &file] {
        const int code = sqlite3_errcode(db.get()) & 0xFF;
        return OpenResult{nullptr,
                          isDamage(code),
                          code == SQLITE_BUSY || code == SQLITE_LOCKED,
                          {},
                          file.string() + ": " + sqlite3_errmsg(db.get())};
    };
    // Damage counts only when the path still names the file that was examined; otherwise another process
    // moved it aside meanwhile and the open is simply tried again.
    auto damaged = [&file, &before] {
        const auto after = identityOf(file);
        if (!before || !after || !(*before == *after))
            return OpenResult{nullptr, false, true, {}, {}};
        return OpenResult{nullptr, true, false, before, {}};
    };
    auto exec = [&db](const char* sql) {
        return sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    auto single = [&db](const char* sql) -> std::optional<std::string> {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr) != SQLITE_OK)
            return std::nullopt;
        Statement stmt(raw);
        if (sqlite3_step(stmt.get()) != SQLITE_ROW)
            return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        return std::string(text ? text : "");
    };
    auto withDamage = [&](OpenResult result) { return result.damaged ? damaged() : result; };

    // Asking first keeps an open of a hive that is already in WAL mode free of any lock.
    const auto mode = single("PRAGMA journal_mode");
    if (!mode)
        return withDamage(failed());
    if (*mode != "wal" && single("PRAGMA journal_mode = WAL") != "wal")
        return withDamage(failed());
    if (!exec("PRAGMA foreign_keys = ON"))
        return withDamage(failed());
    const auto check = single("PRAGMA quick_check");
    if (!check)
        return withDamage(failed());
    if (*check != "ok")
        return damaged();

    // Both from one snapshot: read apart, another process's creation could fall between them and make a
    // fresh hive look like someone else's database.
    auto schemaState = [&]() -> std::optional<std::pair<std::string, std::string>> {
        const bool own = sqlite3_get_autocommit(db.get()) != 0;
        if (own && !exec("BEGIN"))
            return std::nullopt;
        const auto appId = single("PRAGMA application_id");
        const auto tables = single("SELECT count(*) FROM sqlite_schema");
        if (own)
            exec("COMMIT");
        if (!appId || !tables)
            return std::nullopt;
        return std::make_pair(*appId, *tables);
    };
    auto state = schemaState();
    if (!state)
        return withDamage(failed());
    if (state->second == "0") {
        if (!exec("BEGIN IMMEDIATE"))
            return failed();
        // Another process may have made the tables while this one waited for the lock.
        state = schemaState();
        const std::string stamp = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                  "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
        if (!state || (state->second == "0" && (!exec(kSchema) || !exec(stamp.c_str()))) || !exec("COMMIT")) {
            auto result = failed();
            exec("ROLLBACK");
            return result;
        }
        state = schemaState();
        if (!state)
            return withDamage(failed());
    }
    if (state->first != std::to_string(kApplicationId))
        return damaged();
    // A file that is ours in name but whose tables were altered is as unusable as garbage.
    auto prepares = [&db](const char* sql) {
        sqlite3_stmt* raw = nullptr;
        const bool ok = sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr) == SQLITE_OK;
        sqlite3_finalize(raw);
        return ok;
    };
    if (!prepares("SELECT id, parent, name, fold FROM regkey") ||
        !prepares("SELECT key, name, fold, type, data FROM regvalue") ||
        single("SELECT count(*) FROM regkey WHERE id = 1") != "1")
        return damaged();
    return {std::make_shared<HiveConnection>(std::move(db)), false, false, {}, {}};
}

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file,
                                               const FileIdentity& damaged) {
    FolderLock lock(file.parent_path(), LOCK_EX);
    if (identityOf(file) != damaged)
        return std::nullopt;

    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);

    std::filesystem::path target;
    std::error_code ec;
    for (int n = 0;; ++n) {
        std::string suffix = ".damaged-";
        suffix += stamp;
        if (n > 0) {
            suffix += '-';
            suffix += std::to_string(n);
        }
        target = file;
        target += suffix;
        if (!std::filesystem::exists(target, ec))
            break;
        if (n == 1000)
            return std::nullopt;
    }
    // The journal files belong to the damaged database: they travel with it, for whoever inspects it. They
    // go first, while the damaged file still keeps others from making fresh journals of their own.
    for (const char* suffix : {"-wal", "-shm"}) {
        auto from = file;
        from += suffix;
        auto to = target;
        to += suffix;
        if (std::filesystem::exists(from, ec))
            std::filesystem::rename(from, to, ec);
    }
    std::filesystem::rename(file, target, ec);
    if (ec)
        return std::nullopt;
    return target;
}

} // namespace quorvel::platform::hive
