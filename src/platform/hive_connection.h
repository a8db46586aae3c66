#pragma once

#include "platform/hive_names.h"

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::hive {

constexpr sqlite3_int64 kRootId = 1;

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// True for the result codes that mean the file is not a usable database.
bool isDamage(int rc);

// One connection to the hive file, shared by the registry object and every key and transaction it hands
// out, so that none of them outlives it.
class HiveConnection {
public:
    explicit HiveConnection(DbHandle db)
        : m_db(std::move(db)) {}

    sqlite3* db() const { return m_db.get(); }

    Statement prepare(const char* sql) const;
    bool exec(const char* sql) const;

    // Kept at the failure itself: the rollback that follows would overwrite SQLite's own message.
    void noteError() const { m_lastError = sqlite3_errmsg(m_db.get()); }
    const std::string& lastError() const { return m_lastError; }

    // A write that needs several statements runs as one, inside the caller's transaction when there is one.
    // The write lock is taken at once so that a concurrent writer cannot invalidate what was read first.
    class WriteScope {
    public:
        explicit WriteScope(HiveConnection& hive);
        ~WriteScope();
        WriteScope(const WriteScope&) = delete;
        WriteScope& operator=(const WriteScope&) = delete;

        bool isOpen() const { return m_open; }
        bool commit();

    private:
        HiveConnection& m_hive;
        bool m_outer;
        bool m_open = false;
    };

    // A transaction that failed to begin blocks writes until it ends: they would otherwise land one by one.
    bool writesAllowed() const { return m_blocked == 0; }

    int m_depth = 0;
    int m_blocked = 0;

    std::optional<sqlite3_int64> findKey(const std::vector<StoredName>& parts) const;
    std::optional<sqlite3_int64> createKey(const std::vector<StoredName>& parts);

private:
    DbHandle m_db;
    mutable std::string m_lastError;
};

} // namespace quorvel::platform::hive
