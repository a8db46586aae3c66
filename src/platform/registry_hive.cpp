/*
 * Keeps the current user's registry tree in an SQLite file. openCurrentUserRegistry() takes the
 * place from hiveLocation(), opens the file and wraps the outcome in a HiveRegistry even when
 * opening failed, so the caller has an object that can say why. Paths are split into parts and
 * looked up as ids, and the keys and transactions handed out are given the same shared connection.
 * A file found damaged is moved aside before another open, and the result of that move is kept for
 * the caller.
 */
#include "platform/hive_file.h"
#include "platform/hive_key.h"
#include "platform/hive_location.h"
#include "platform/hive_transaction.h"
#include "platform/registry.h"
#include "platform/utf.h"

#include <chrono>
#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quorvel::platform {

namespace {

using namespace hive;

// m_hive is null when no hive could be opened; lookups, opens and deletes then fail without
// touching anything, and m_refusal carries the reason.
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
        // Creating takes write access as well as the create flag: a read-only open of a missing
        // key gives null and leaves the hive unchanged.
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
        // Taken before the lookup, so that finding the id and deleting its rows fall within the
        // same write.
        HiveConnection::WriteScope scope(*m_hive);
        const auto id = m_hive->findKey(*parts);
        if (!scope.isOpen() || !id)
            return false;
        // Starts with the key's own id and keeps adding the children of the ids gathered so far,
        // so one statement removes the whole subtree. If 5 is the parent of 6 and 6 the parent of
        // 7, deleting 5 removes all three rows.
        auto stmt = m_hive->prepare("WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
                                    "SELECT regkey.id FROM regkey JOIN tree ON regkey.parent = tree.id) "
                                    "DELETE FROM regkey WHERE id IN tree");
        if (!stmt)
            return false;
        sqlite3_bind_int64(stmt.get(), 1, *id);
        // A DELETE yields no rows, so a single step runs it to its end; the commit is tried only
        // after that.
        return sqlite3_step(stmt.get()) == SQLITE_DONE && scope.commit();
    }

    std::unique_ptr<RegistryTransaction> beginTransaction() override {
        return std::make_unique<HiveTransaction>(m_hive);
    }

    std::u16string lastError() const override {
        return utf8ToUtf16Lossy(m_hive ? m_hive->lastError() : m_refusal);
    }

    std::optional<std::filesystem::path> movedAsideFile() const override { return m_movedAside; }

    std::u16string openFailure() const override {
        // Empty text means the hive is open; without a hive there is always some text, if need be
        // the fallback below.
        if (m_hive)
            return {};
        return utf8ToUtf16Lossy(m_refusal.empty() ? std::string("no place for the settings file")
                                                  : m_refusal);
    }

private:
    std::shared_ptr<HiveConnection> m_hive;
    std::optional<std::filesystem::path> m_movedAside;
    std::string m_refusal;
};

} // namespace

std::optional<std::filesystem::path> hiveLocation() {
    // An explicit file wins and is taken as it stands, so a relative one depends on the current
    // directory.
    if (const char* explicitFile = std::getenv("QUORVEL_REGISTRY"); explicitFile && *explicitFile)
        return std::filesystem::path(explicitFile);
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and the home folder decides
    // instead.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "quorvel" / "registry.sqlite";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        // Used when HOME is unset or empty. The entry lives in storage that a later getpwuid() may
        // overwrite, so pw_dir is copied into a path before this function returns.
        const passwd* entry = getpwuid(getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || !*home)
        return std::nullopt;
    return std::filesystem::path(home) / ".config" / "quorvel" / "registry.sqlite";
}

std::unique_ptr<Registry> openCurrentUserRegistry(std::chrono::milliseconds busyWait) {
    const auto file = hiveLocation();
    if (!file)
        return std::make_unique<HiveRegistry>(nullptr, std::nullopt, "no home folder for the settings file");
    const int busyMs = int(busyWait.count());
    std::error_code ec;
    // A folder made here is the user's alone; one that was there is left as it is.
    if (file->has_parent_path() && std::filesystem::create_directories(file->parent_path(), ec))
        std::filesystem::permissions(file->parent_path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);

    // Switching a new file to WAL needs it alone, and the busy timeout does not cover that step: processes
    // that create the hive at the same moment try again for a while. So does one whose file was moved aside
    // by another process while it looked at it.
    auto opened = openHiveFile(*file, busyMs);
    // Up to 100 more tries, 50 ms apart: about 5 seconds of sleep on top of what each open itself
    // takes.
    for (int attempt = 0; opened.busy && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = openHiveFile(*file, busyMs);
    }
    // Only a damaged file whose identity is known is moved. Any other outcome, a failed open
    // included, is handed on with its refusal.
    if (!opened.damaged || !opened.identity)
        return std::make_unique<HiveRegistry>(std::move(opened.hive), std::nullopt,
                                              std::move(opened.refusal));
    auto aside = moveAside(*file, *opened.identity);
    opened = openHiveFile(*file, busyMs);
    // Other processes may be creating the new hive at the same moment, hence the same retries.
    // Damage reported by this second round does not lead to another move.
    for (int attempt = 0; opened.busy && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = openHiveFile(*file, busyMs);
    }
    return std::make_unique<HiveRegistry>(std::move(opened.hive), std::move(aside),
                                          std::move(opened.refusal));
}

} // namespace quorvel::platform
