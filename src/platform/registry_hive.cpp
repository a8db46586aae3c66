#include "platform/hive_location.h"
#include "platform/registry.h"
#include "platform/utf.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quorvel::platform {

namespace {

constexpr int kApplicationId = 0x51524547; // "QREG": tells our hive from any other SQLite file
constexpr int kSchemaVersion = 1;
constexpr sqlite3_int64 kRootId = 1;
// Long enough for another process's save to finish, short enough that a hung one is noticed.
constexpr int kBusyTimeoutMs = 10000;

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

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

struct StoredName {
    std::string name;
    std::string fold;
};

// Names are kept as UTF-8 text so that the file stays readable with the sqlite3 shell; a name that is not
// valid UTF-16 (a lone surrogate) or holds a NUL cannot be stored.
std::optional<StoredName> storedName(std::u16string_view name) {
    auto utf8 = name.find(u'\0') == std::u16string_view::npos ? utf16ToUtf8(name) : std::nullopt;
    if (!utf8)
        return std::nullopt;
    return StoredName{*utf8, foldAscii(*utf8)};
}

// Leading and trailing separators are dropped; an empty part inside the path makes it invalid.
std::optional<std::vector<StoredName>> splitPath(std::u16string_view path) {
    while (!path.empty() && path.front() == u'\\')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\')
        path.remove_suffix(1);
    std::vector<StoredName> parts;
    while (!path.empty()) {
        const auto sep = path.find(u'\\');
        const auto part = path.substr(0, sep);
        if (part.empty())
            return std::nullopt;
        auto name = storedName(part);
        if (!name)
            return std::nullopt;
        parts.push_back(std::move(*name));
        path = sep == std::u16string_view::npos ? std::u16string_view() : path.substr(sep + 1);
    }
    return parts;
}

bool isDamage(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// One connection to the hive file, shared by the registry object and every key and transaction it hands
// out, so that none of them outlives it.
class HiveConnection {
public:
    explicit HiveConnection(DbHandle db)
        : m_db(std::move(db)) {}

    sqlite3* db() const { return m_db.get(); }

    Statement prepare(const char* sql) const {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
            noteError();
            return nullptr;
        }
        return Statement(stmt);
    }

    bool exec(const char* sql) const {
        if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        noteError();
        return false;
    }

    // Kept at the failure itself: the rollback that follows would overwrite SQLite's own message.
    void noteError() const { m_lastError = sqlite3_errmsg(m_db.get()); }
    const std::string& lastError() const { return m_lastError; }

    // A write that needs several statements runs as one, inside the caller's transaction when there is one.
    // The write lock is taken at once so that a concurrent writer cannot invalidate what was read first.
    class WriteScope {
    public:
        explicit WriteScope(HiveConnection& hive)
            : m_hive(hive)
            , m_outer(hive.m_depth == 0) {
            m_open = hive.exec(m_outer ? "BEGIN IMMEDIATE" : "SAVEPOINT write_scope");
        }
        ~WriteScope() {
            if (m_open)
                m_hive.exec(m_outer ? "ROLLBACK" : "ROLLBACK TO write_scope; RELEASE write_scope");
        }
        WriteScope(const WriteScope&) = delete;
        WriteScope& operator=(const WriteScope&) = delete;

        bool isOpen() const { return m_open; }
        bool commit() {
            if (!m_open)
                return false;
            m_open = false;
            if (m_hive.exec(m_outer ? "COMMIT" : "RELEASE write_scope"))
                return true;
            m_hive.exec(m_outer ? "ROLLBACK" : "ROLLBACK TO write_scope; RELEASE write_scope");
            return false;
        }

    private:
        HiveConnection& m_hive;
        bool m_outer;
        bool m_open = false;
    };

    // A transaction that failed to begin blocks writes until it ends: they would otherwise land one by one.
    bool writesAllowed() const { return m_blocked == 0; }

    int m_depth = 0;
    int m_blocked = 0;

    std::optional<sqlite3_int64> findKey(const std::vector<StoredName>& parts) const {
        sqlite3_int64 id = kRootId;
        auto stmt = prepare("SELECT id FROM regkey WHERE parent = ?1 AND fold = ?2");
        if (!stmt)
            return std::nullopt;
        for (const auto& part : parts) {
            sqlite3_reset(stmt.get());
            sqlite3_bind_int64(stmt.get(), 1, id);
            sqlite3_bind_text(stmt.get(), 2, part.fold.data(), int(part.fold.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt.get()) != SQLITE_ROW)
                return std::nullopt;
            id = sqlite3_column_int64(stmt.get(), 0);
        }
        return id;
    }

    std::optional<sqlite3_int64> createKey(const std::vector<StoredName>& parts) {
        if (!writesAllowed())
            return std::nullopt;
        WriteScope scope(*this);
        if (!scope.isOpen())
            return std::nullopt;
        auto insert = prepare("INSERT OR IGNORE INTO regkey(parent, name, fold) VALUES(?1, ?2, ?3)");
        auto select = prepare("SELECT id FROM regkey WHERE parent = ?1 AND fold = ?2");
        if (!insert || !select)
            return std::nullopt;
        sqlite3_int64 id = kRootId;
        for (const auto& part : parts) {
            sqlite3_reset(insert.get());
            sqlite3_bind_int64(insert.get(), 1, id);
            sqlite3_bind_text(insert.get(), 2, part.name.data(), int(part.name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert.get(), 3, part.fold.data(), int(part.fold.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert.get()) != SQLITE_DONE) {
                noteError();
                return std::nullopt;
            }
            sqlite3_reset(select.get());
            sqlite3_bind_int64(select.get(), 1, id);
            sqlite3_bind_text(select.get(), 2, part.fold.data(), int(part.fold.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(select.get()) != SQLITE_ROW)
                return std::nullopt;
            id = sqlite3_column_int64(select.get(), 0);
        }
        if (!scope.commit())
            return std::nullopt;
        return id;
    }

private:
    DbHandle m_db;
    mutable std::string m_lastError;
};

class HiveKey : public RegistryKey {
public:
    HiveKey(std::shared_ptr<HiveConnection> hive, sqlite3_int64 id, RegAccess access)
        : m_hive(std::move(hive))
        , m_id(id)
        , m_access(access) {}

    std::optional<RegValue> readValue(std::u16string_view name) const override {
        const auto stored = storedName(name);
        if (!stored)
            return std::nullopt;
        auto stmt = m_hive->prepare("SELECT type, data FROM regvalue WHERE key = ?1 AND fold = ?2");
        if (!stmt)
            return std::nullopt;
        sqlite3_bind_int64(stmt.get(), 1, m_id);
        sqlite3_bind_text(stmt.get(), 2, stored->fold.data(), int(stored->fold.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt.get()) != SQLITE_ROW)
            return std::nullopt;
        RegValue value;
        value.type = std::uint32_t(sqlite3_column_int64(stmt.get(), 0));
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.get(), 1));
        const int size = sqlite3_column_bytes(stmt.get(), 1);
        switch (value.type) {
        case REG_TYPE_SZ:
        case REG_TYPE_EXPAND_SZ:
            for (int i = 0; i + 1 < size; i += 2) {
                const auto c = char16_t(bytes[i] | (bytes[i + 1] << 8));
                if (c == 0)
                    break;
                value.text += c;
            }
            break;
        case REG_TYPE_DWORD:
            if (size != 4)
                return std::nullopt;
            value.dword = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                          std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
            break;
        default:
            if (size > 0)
                value.data.assign(bytes, bytes + size);
            break;
        }
        return value;
    }

    bool writeString(std::u16string_view name, std::u16string_view value) override {
        return store(name, REG_TYPE_SZ, registryStringBytes(value));
    }

    bool writeDWord(std::u16string_view name, std::uint32_t value) override {
        return store(name, REG_TYPE_DWORD,
                     {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                      std::uint8_t(value >> 24)});
    }

    bool writeBinary(std::u16string_view name, const std::vector<std::uint8_t>& value) override {
        return store(name, REG_TYPE_BINARY, value);
    }

    bool writeRaw(std::u16string_view name, std::uint32_t type,
                  const std::vector<std::uint8_t>& data) override {
        if ((type == REG_TYPE_SZ && data.size() % 2 != 0) || (type == REG_TYPE_DWORD && data.size() != 4))
            return false;
        return store(name, type, data);
    }

    bool deleteValue(std::u16string_view name) override {
        const auto stored = storedName(name);
        if (m_access != RegAccess::Write || !stored || !m_hive->writesAllowed())
            return false;
        auto stmt = m_hive->prepare("DELETE FROM regvalue WHERE key = ?1 AND fold = ?2");
        if (!stmt)
            return false;
        sqlite3_bind_int64(stmt.get(), 1, m_id);
        sqlite3_bind_text(stmt.get(), 2, stored->fold.data(), int(stored->fold.size()), SQLITE_TRANSIENT);
        return sqlite3_step(stmt.get()) == SQLITE_DONE && sqlite3_changes(m_hive->db()) > 0;
    }

    std::vector<std::u16string> subKeyNames() const override {
        return names("SELECT name FROM regkey WHERE parent = ?1 ORDER BY fold");
    }

    std::vector<std::u16string> valueNames() const override {
        return names("SELECT name FROM regvalue WHERE key = ?1 ORDER BY rowid");
    }

private:
    bool store(std::u16string_view name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
        const auto stored = storedName(name);
        if (m_access != RegAccess::Write || !stored || !m_hive->writesAllowed())
            return false;
        // An existing value keeps its place in the listing and the spelling it was created with.
        auto stmt = m_hive->prepare(
            "INSERT INTO regvalue(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        if (!stmt)
            return false;
        sqlite3_bind_int64(stmt.get(), 1, m_id);
        sqlite3_bind_text(stmt.get(), 2, stored->name.data(), int(stored->name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt.get(), 3, stored->fold.data(), int(stored->fold.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt.get(), 4, type);
        // A zero-length blob must stay a blob, not become NULL.
        static constexpr std::uint8_t empty = 0;
        sqlite3_bind_blob(stmt.get(), 5, data.empty() ? &empty : data.data(), int(data.size()),
                          SQLITE_TRANSIENT);
        // The key may have been deleted meanwhile: the foreign key then refuses the row.
        if (sqlite3_step(stmt.get()) == SQLITE_DONE)
            return true;
        m_hive->noteError();
        return false;
    }

    std::vector<std::u16string> names(const char* sql) const {
        std::vector<std::u16string> result;
        auto stmt = m_hive->prepare(sql);
        if (!stmt)
            return result;
        sqlite3_bind_int64(stmt.get(), 1, m_id);
        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
            result.push_back(
                utf8ToUtf16Lossy(std::string_view(text ? text : "", sqlite3_column_bytes(stmt.get(), 0))));
        }
        return result;
    }

    std::shared_ptr<HiveConnection> m_hive;
    sqlite3_int64 m_id;
    RegAccess m_access;
};

class HiveTransaction : public RegistryTransaction {
public:
    explicit HiveTransaction(std::shared_ptr<HiveConnection> hive)
        : m_hive(std::move(hive)) {
        if (!m_hive) {
            return;
        }
        m_outer = m_hive->m_depth == 0;
        m_savepoint = "txn" + std::to_string(m_hive->m_depth);
        m_open = m_hive->exec(m_outer ? "BEGIN IMMEDIATE" : ("SAVEPOINT " + m_savepoint).c_str());
        if (m_open)
            ++m_hive->m_depth;
        else
            ++m_hive->m_blocked;
    }

    ~HiveTransaction() override {
        if (!m_hive)
            return;
        if (m_open) {
            rollback();
            --m_hive->m_depth;
        } else if (!m_committed) {
            --m_hive->m_blocked;
        }
    }

    HiveTransaction(const HiveTransaction&) = delete;
    HiveTransaction& operator=(const HiveTransaction&) = delete;

    bool commit() override {
        if (!m_open)
            return false;
        m_open = false;
        m_committed = true;
        --m_hive->m_depth;
        if (m_hive->exec(m_outer ? "COMMIT" : ("RELEASE " + m_savepoint).c_str()))
            return true;
        rollback();
        return false;
    }

private:
    void rollback() {
        if (m_outer)
            m_hive->exec("ROLLBACK");
        else
            m_hive->exec(("ROLLBACK TO " + m_savepoint + "; RELEASE " + m_savepoint).c_str());
    }

    std::shared_ptr<HiveConnection> m_hive;
    std::string m_savepoint;
    bool m_outer = true;
    bool m_open = false;
    bool m_committed = false;
};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

struct OpenResult {
    std::shared_ptr<HiveConnection> hive;
    bool damaged = false;
    bool busy = false; // another process held the file (for example while creating it): worth another try
    std::optional<FileIdentity> identity; // the file found damaged
    std::string refusal;                  // why the file is left alone, when it is not a hive
};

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
};

std::uint32_t bigEndian32(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

// Tells what the file is while only reading it: SQLite changes a file as soon as a setting such as its
// journal mode is asked for, so nothing of that kind happens before the file is known to be ours.
Identification identifyFile(const std::filesystem::path& file) {
    struct stat link {};
    if (::lstat(file.c_str(), &link) != 0)
        return {errno == ENOENT ? FileKind::New : FileKind::Unreadable, std::nullopt};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {errno == ENOENT ? FileKind::New : FileKind::Unreadable, std::nullopt};
    struct stat info {};
    unsigned char header[100] = {};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    const FileIdentity identity{info.st_dev, info.st_ino};
    if (!S_ISREG(info.st_mode))
        return {FileKind::Foreign, identity};
    if (got < 0)
        return {FileKind::Unreadable, identity};
    if (got == 0)
        return {FileKind::New, identity};
    // Garbage where the hive belongs is a hive destroyed; the same behind a link is someone else's file.
    const bool ownPlace = S_ISREG(link.st_mode);
    if (got < ssize_t(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
        return {ownPlace ? FileKind::Damaged : FileKind::Foreign, identity};
    const std::uint32_t headerId = bigEndian32(header + 68);
    if (headerId != 0 && headerId != std::uint32_t(kApplicationId))
        return {FileKind::Foreign, identity};

    // The header may lag behind the write-ahead log of a hive just made: SQLite itself, read-only, says
    // which it is.
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    DbHandle db(raw);
    auto byCode = [&](int code) {
        code &= 0xFF;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            return Identification{FileKind::Busy, identity};
        if (isDamage(code))
            return Identification{
                headerId == std::uint32_t(kApplicationId) ? FileKind::Damaged : FileKind::Foreign, identity};
        return Identification{FileKind::Unreadable, identity};
    };
    if (rc != SQLITE_OK)
        return byCode(rc);
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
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
        return {FileKind::Hive, identity};
    if (appId == 0 && tables == 0)
        return {FileKind::New, identity};
    return {FileKind::Foreign, identity};
}

// Opens the file and makes sure it is our hive. Damage is told apart from plain failure (a locked or
// unwritable file), which must not cost the user their settings. Only a file without tables takes the
// write lock (to create them): a reader must never wait behind another process's writer.
OpenResult openHiveFile(const std::filesystem::path& file) {
    FolderLock lock(file.parent_path(), LOCK_SH);
    const Identification found = identifyFile(file);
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
        return {nullptr, false, false, {}, {}};
    }
    const auto before = identityOf(file);
    // Another process may have put another file in its place since it was looked at.
    if (found.identity && before != found.identity)
        return {nullptr, false, true, {}, {}};
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK)
        return {nullptr, isDamage(rc), false, before, {}};
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);

    auto failed = [&db] {
        const int code = sqlite3_errcode(db.get()) & 0xFF;
        return OpenResult{nullptr, isDamage(code), code == SQLITE_BUSY || code == SQLITE_LOCKED, {}, {}};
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

// Processes that found the same file damaged move it one at a time, each only while the path still names
// that very file. Nothing when it no longer does (another process moved it aside; the file there now is a
// fresh, healthy one) or when it cannot be moved.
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

class HiveRegistry : public Registry {
public:
    HiveRegistry(std::shared_ptr<HiveConnection> hive, std::optional<std::filesystem::path> movedAside,
                 std::string refusal = {})
        : m_hive(std::move(hive))
        , m_movedAside(std::move(movedAside))
        , m_refusal(std::move(refusal)) {}

    bool keyExists(std::u16string_view path) const override {
        const auto parts = splitPath(path);
        return m_hive && parts && m_hive->findKey(*parts).has_value();
    }

    std::unique_ptr<RegistryKey> openKey(std::u16string_view path, RegAccess access, bool create) override {
        const auto parts = splitPath(path);
        if (!m_hive || !parts)
            return nullptr;
        auto id = m_hive->findKey(*parts);
        if (!id && create && access == RegAccess::Write)
            id = m_hive->createKey(*parts);
        if (!id)
            return nullptr;
        return std::make_unique<HiveKey>(m_hive, *id, access);
    }

    bool deleteKey(std::u16string_view path) override {
        const auto parts = splitPath(path);
        // The root itself is never deleted: that would wipe every program's settings at once.
        if (!m_hive || !parts || parts->empty() || !m_hive->writesAllowed())
            return false;
        HiveConnection::WriteScope scope(*m_hive);
        const auto id = m_hive->findKey(*parts);
        if (!scope.isOpen() || !id)
            return false;
        auto stmt = m_hive->prepare("WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
                                    "SELECT regkey.id FROM regkey JOIN tree ON regkey.parent = tree.id) "
                                    "DELETE FROM regkey WHERE id IN tree");
        if (!stmt)
            return false;
        sqlite3_bind_int64(stmt.get(), 1, *id);
        return sqlite3_step(stmt.get()) == SQLITE_DONE && scope.commit();
    }

    std::unique_ptr<RegistryTransaction> beginTransaction() override {
        return std::make_unique<HiveTransaction>(m_hive);
    }

    std::u16string lastError() const override {
        return utf8ToUtf16Lossy(m_hive ? m_hive->lastError() : m_refusal);
    }

    std::optional<std::filesystem::path> movedAsideFile() const override { return m_movedAside; }

private:
    std::shared_ptr<HiveConnection> m_hive;
    std::optional<std::filesystem::path> m_movedAside;
    std::string m_refusal;
};

} // namespace

std::optional<std::filesystem::path> hiveLocation() {
    if (const char* explicitFile = std::getenv("QUORVEL_REGISTRY"); explicitFile && *explicitFile)
        return std::filesystem::path(explicitFile);
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "quorvel" / "registry.sqlite";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* entry = getpwuid(getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || !*home)
        return std::nullopt;
    return std::filesystem::path(home) / ".config" / "quorvel" / "registry.sqlite";
}

std::unique_ptr<Registry> openCurrentUserRegistry() {
    const auto file = hiveLocation();
    if (!file)
        return std::make_unique<HiveRegistry>(nullptr, std::nullopt);
    std::error_code ec;
    if (file->has_parent_path())
        std::filesystem::create_directories(file->parent_path(), ec);

    // Switching a new file to WAL needs it alone, and the busy timeout does not cover that step: processes
    // that create the hive at the same moment try again for a while. So does one whose file was moved aside
    // by another process while it looked at it.
    auto opened = openHiveFile(*file);
    for (int attempt = 0; opened.busy && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = openHiveFile(*file);
    }
    if (!opened.damaged || !opened.identity)
        return std::make_unique<HiveRegistry>(std::move(opened.hive), std::nullopt,
                                              std::move(opened.refusal));
    auto aside = moveAside(*file, *opened.identity);
    opened = openHiveFile(*file);
    for (int attempt = 0; opened.busy && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = openHiveFile(*file);
    }
    return std::make_unique<HiveRegistry>(std::move(opened.hive), std::move(aside));
}

} // namespace quorvel::platform
