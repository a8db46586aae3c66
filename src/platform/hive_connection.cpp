/*
 * Runs the hive's SQL on one SQLite connection: single statements, write scopes that can sit
 * inside a caller's transaction, and the walk along a key path. createKey() does its inserts in
 * one WriteScope, so a failure halfway leaves no partial path behind.
 */
#include "platform/hive_connection.h"

namespace quorvel::platform::hive {

bool isDamage(int rc) {
    // Extended codes keep the primary code in the low byte: 267 & 0xFF is 11, SQLITE_CORRUPT.
    const int primary = rc & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

Statement HiveConnection::prepare(const char* sql) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
        noteError();
        return nullptr;
    }
    return Statement(stmt);
}

bool HiveConnection::exec(const char* sql) const {
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    noteError();
    return false;
}

// Reads m_depth but does not raise it: whoever opens a transaction must count it there, since
// SQLite refuses a BEGIN inside another.
HiveConnection::WriteScope::WriteScope(HiveConnection& hive)
    : m_hive(hive)
    , m_outer(hive.m_depth == 0) {
    m_open = hive.exec(m_outer ? "BEGIN IMMEDIATE" : "SAVEPOINT write_scope");
}

HiveConnection::WriteScope::~WriteScope() {
    // ROLLBACK TO undoes the work but keeps the savepoint, so RELEASE has to follow.
    if (m_open)
        m_hive.exec(m_outer ? "ROLLBACK" : "ROLLBACK TO write_scope; RELEASE write_scope");
}

bool HiveConnection::WriteScope::commit() {
    if (!m_open)
        return false;
    // Cleared first so that the destructor does not roll back a second time.
    m_open = false;
    if (m_hive.exec(m_outer ? "COMMIT" : "RELEASE write_scope"))
        return true;
    // A failed COMMIT can leave the transaction open, and with it the write lock.
    m_hive.exec(m_outer ? "ROLLBACK" : "ROLLBACK TO write_scope; RELEASE write_scope");
    return false;
}

std::optional<sqlite3_int64> HiveConnection::findKey(const std::vector<StoredName>& parts) const {
    // An empty path returns the root itself.
    sqlite3_int64 id = kRootId;
    auto stmt = prepare("SELECT id FROM regkey WHERE parent = ?1 AND fold = ?2");
    if (!stmt)
        return std::nullopt;
    for (const auto& part : parts) {
        // A stepped statement must be reset before it takes new bindings.
        sqlite3_reset(stmt.get());
        sqlite3_bind_int64(stmt.get(), 1, id);
        sqlite3_bind_text(stmt.get(), 2, part.fold.data(), int(part.fold.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt.get()) != SQLITE_ROW)
            return std::nullopt;
        id = sqlite3_column_int64(stmt.get(), 0);
    }
    return id;
}

std::optional<sqlite3_int64> HiveConnection::createKey(const std::vector<StoredName>& parts) {
    if (!writesAllowed())
        return std::nullopt;
    WriteScope scope(*this);
    if (!scope.isOpen())
        return std::nullopt;
    // An existing key makes the insert a no-op and keeps its stored name; the select then finds
    // the id either way.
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

} // namespace quorvel::platform::hive
