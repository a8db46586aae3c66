#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// Value type numbers as the Windows registry stores them.
enum RegType : std::uint32_t {
    REG_TYPE_NONE = 0,
    REG_TYPE_SZ = 1,
    REG_TYPE_EXPAND_SZ = 2,
    REG_TYPE_BINARY = 3,
    REG_TYPE_DWORD = 4,
    REG_TYPE_MULTI_SZ = 7,
    REG_TYPE_QWORD = 11,
};

struct RegValue {
    std::uint32_t type = 0;         // one of RegType, or whatever number another writer used
    std::u16string text;            // REG_SZ and REG_EXPAND_SZ, up to the first NUL
    std::uint32_t dword = 0;        // REG_DWORD
    std::vector<std::uint8_t> data; // REG_BINARY, and the raw bytes of any other type
};

// Text as a REG_SZ or REG_EXPAND_SZ stores it: UTF-16LE with a terminating NUL.
std::vector<std::uint8_t> registryStringBytes(std::u16string_view text);

// KEY_READ (0x20019) and KEY_WRITE (0x20006) on Windows. A key opened for writing can be read as well.
enum class RegAccess { Read, Write };

// An open key. Closed when destroyed.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;

    // Nothing when the value is missing, or when it is a REG_DWORD that does not hold exactly four bytes.
    virtual std::optional<RegValue> readValue(std::u16string_view name) const = 0;
    virtual bool writeString(std::u16string_view name, std::u16string_view value) = 0;
    virtual bool writeDWord(std::u16string_view name, std::uint32_t value) = 0;
    virtual bool writeBinary(std::u16string_view name, const std::vector<std::uint8_t>& value) = 0;
    // A value of any type number, bytes as they are (the registry tool imports such values). A REG_SZ of an
    // odd number of bytes, or a REG_DWORD of other than four, is refused.
    virtual bool writeRaw(std::u16string_view name, std::uint32_t type,
                          const std::vector<std::uint8_t>& data) = 0;
    virtual bool deleteValue(std::u16string_view name) = 0;
    virtual std::vector<std::u16string> subKeyNames() const = 0;
    virtual std::vector<std::u16string> valueNames() const = 0;
};

// Several writes that land together or not at all, where the backend can promise it.
// Rolled back when destroyed without commit().
class RegistryTransaction {
public:
    virtual ~RegistryTransaction() = default;
    virtual bool commit() = 0;
};

// The current user's registry root (HKEY_CURRENT_USER). Key paths are relative to it, parts separated by
// '\\'; leading and trailing separators are ignored; names compare without regard to ASCII letter case.
class Registry {
public:
    virtual ~Registry() = default;

    virtual bool keyExists(std::u16string_view path) const = 0;
    // With create, missing keys on the way are made (write access only). Null when it cannot be opened.
    virtual std::unique_ptr<RegistryKey> openKey(std::u16string_view path, RegAccess access,
                                                 bool create = false) = 0;
    // Removes the key with everything below it.
    virtual bool deleteKey(std::u16string_view path) = 0;
    virtual std::unique_ptr<RegistryTransaction> beginTransaction() = 0;

    // The store's own words for why the latest write, key creation or commit failed; empty when it has
    // none to give.
    virtual std::u16string lastError() const { return {}; }

    // Set when the store was found damaged at open and moved aside; the user should be told once.
    virtual std::optional<std::filesystem::path> movedAsideFile() const = 0;

    // Why the store could not be opened at all; empty when it is open. Reads then find nothing, which must
    // not be taken for "nothing stored": a key kept there is unknown, not absent.
    virtual std::u16string openFailure() const { return {}; }
};

// How long a write waits for another process that holds the store. A command-line tool can wait for an
// install script's writes; the program's window must not be held for more than a moment: its writes fail
// instead, and the user is told.
constexpr std::chrono::milliseconds PatientWrites{10000};
constexpr std::chrono::milliseconds BriefWrites{50};

// The backend of this system: the Windows registry, or the registry hive file elsewhere
// ($QUORVEL_REGISTRY, else $XDG_CONFIG_HOME/quorvel/registry.sqlite). Never null.
std::unique_ptr<Registry> openCurrentUserRegistry(std::chrono::milliseconds busyWait = PatientWrites);

} // namespace quorvel::platform
