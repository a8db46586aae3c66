/*
 * Puts the registry's key interface over one row of the hive: the write methods share store, the
 * two listings share names, and all of them work through a connection that other owners may hold
 * too.
 */
#pragma once

#include "platform/hive_connection.h"
#include "platform/registry.h"

namespace quorvel::platform::hive {

// A key of the hive, by its row; it keeps the connection open while it lives.
class HiveKey : public RegistryKey {
public:
    HiveKey(std::shared_ptr<HiveConnection> hive, sqlite3_int64 id, RegAccess access)
        : m_hive(std::move(hive))
        , m_id(id)
        , m_access(access) {}

    std::optional<RegValue> readValue(std::u16string_view name) const override;
    bool writeString(std::u16string_view name, std::u16string_view value) override;
    bool writeDWord(std::u16string_view name, std::uint32_t value) override;
    bool writeBinary(std::u16string_view name, const std::vector<std::uint8_t>& value) override;
    bool writeRaw(std::u16string_view name, std::uint32_t type,
                  const std::vector<std::uint8_t>& data) override;
    bool deleteValue(std::u16string_view name) override;
    std::vector<std::u16string> subKeyNames() const override;
    std::vector<std::u16string> valueNames() const override;

private:
    bool store(std::u16string_view name, std::uint32_t type, const std::vector<std::uint8_t>& data);
    // The statement must take the key's row id as ?1 and select the name as its first column.
    std::vector<std::u16string> names(const char* sql) const;

    std::shared_ptr<HiveConnection> m_hive;
    // Matches regvalue.key for the key's values and regkey.parent for its direct subkeys.
    sqlite3_int64 m_id;
    // Checked when storing or deleting; reads and listings do not look at it.
    RegAccess m_access;
};

} // namespace quorvel::platform::hive
