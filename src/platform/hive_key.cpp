/*
 * Reads, writes, deletes and lists the values of one registry key, and lists its subkeys, as rows
 * of an SQLite file. Values are found by the key's row id and the fold that storedName makes of
 * the name, so a caller's spelling need not match the stored one. The write methods turn their
 * argument into bytes and meet in store, which, like deleteValue, checks the access mode and the
 * connection first. readValue undoes the byte layout, and both listings run through names.
 */
#include "platform/hive_key.h"

#include "platform/utf.h"

namespace quorvel::platform::hive {

// Nothing stands alike for a name that cannot be stored, a failed statement, a missing row and a
// number of the wrong size.
std::optional<RegValue> HiveKey::readValue(std::u16string_view name) const {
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
    // A zero-length blob comes back as a null pointer with size 0, so the branches below look at
    // size before touching bytes.
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.get(), 1));
    const int size = sqlite3_column_bytes(stmt.get(), 1);
    switch (value.type) {
    case REG_TYPE_SZ:
    case REG_TYPE_EXPAND_SZ:
        // Text is little-endian UTF-16 that ends at the first NUL or at the end of the data; an
        // odd last byte is ignored. Bytes 41 00 42 00 00 00 give "AB".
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
        value.dword = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
                      std::uint32_t(bytes[3]) << 24;
        break;
    default:
        if (size > 0)
            value.data.assign(bytes, bytes + size);
        break;
    }
    return value;
}

bool HiveKey::writeString(std::u16string_view name, std::u16string_view value) {
    return store(name, REG_TYPE_SZ, registryStringBytes(value));
}

bool HiveKey::writeDWord(std::u16string_view name, std::uint32_t value) {
    // Least significant byte first, whatever the machine's byte order: 0x01020304 is stored as 04
    // 03 02 01, the order in which readValue puts it together again.
    return store(name, REG_TYPE_DWORD,
                 {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                  std::uint8_t(value >> 24)});
}

bool HiveKey::writeBinary(std::u16string_view name, const std::vector<std::uint8_t>& value) {
    return store(name, REG_TYPE_BINARY, value);
}

bool HiveKey::writeRaw(std::u16string_view name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
    // Half a UTF-16 unit in a string, or a number that is not four bytes long, could not be read
    // back whole by readValue.
    if ((type == REG_TYPE_SZ && data.size() % 2 != 0) || (type == REG_TYPE_DWORD && data.size() != 4))
        return false;
    return store(name, type, data);
}

bool HiveKey::deleteValue(std::u16string_view name) {
    const auto stored = storedName(name);
    if (m_access != RegAccess::Write || !stored || !m_hive->writesAllowed())
        return false;
    auto stmt = m_hive->prepare("DELETE FROM regvalue WHERE key = ?1 AND fold = ?2");
    if (!stmt)
        return false;
    sqlite3_bind_int64(stmt.get(), 1, m_id);
    sqlite3_bind_text(stmt.get(), 2, stored->fold.data(), int(stored->fold.size()), SQLITE_TRANSIENT);
    // A DELETE that matches no row also finishes with SQLITE_DONE, so it is the change count that
    // makes deleting an absent value return false.
    return sqlite3_step(stmt.get()) == SQLITE_DONE && sqlite3_changes(m_hive->db()) > 0;
}

std::vector<std::u16string> HiveKey::subKeyNames() const {
    return names("SELECT name FROM regkey WHERE parent = ?1 ORDER BY fold");
}

std::vector<std::u16string> HiveKey::valueNames() const {
    return names("SELECT name FROM regvalue WHERE key = ?1 ORDER BY rowid");
}

bool HiveKey::store(std::u16string_view name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
    const auto stored = storedName(name);
    if (m_access != RegAccess::Write || !stored || !m_hive->writesAllowed())
        return false;
    // An existing value keeps its place in the listing and the spelling it was created with.
    auto stmt =
        m_hive->prepare("INSERT INTO regvalue(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                        "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!stmt)
        return false;
    sqlite3_bind_int64(stmt.get(), 1, m_id);
    sqlite3_bind_text(stmt.get(), 2, stored->name.data(), int(stored->name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt.get(), 3, stored->fold.data(), int(stored->fold.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt.get(), 4, type);
    // A zero-length blob must stay a blob, not become NULL.
    static constexpr std::uint8_t empty = 0;
    sqlite3_bind_blob(stmt.get(), 5, data.empty() ? &empty : data.data(), int(data.size()), SQLITE_TRANSIENT);
    // The key may have been deleted meanwhile: the foreign key then refuses the row.
    if (sqlite3_step(stmt.get()) == SQLITE_DONE)
        return true;
    m_hive->noteError();
    return false;
}

std::vector<std::u16string> HiveKey::names(const char* sql) const {
    std::vector<std::u16string> result;
    auto stmt = m_hive->prepare(sql);
    if (!stmt)
        return result;
    sqlite3_bind_int64(stmt.get(), 1, m_id);
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        // The text is fetched before its byte count, the order SQLite asks for, since a conversion
        // to text can change the length. The pointer holds only until the next step, so the name
        // is converted into the result here.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        result.push_back(
            utf8ToUtf16Lossy(std::string_view(text ? text : "", sqlite3_column_bytes(stmt.get(), 0))));
    }
    return result;
}

} // namespace quorvel::platform::hive
