/*
 * Serves the registry interface straight from HKEY_CURRENT_USER. Win32Registry checks and converts
 * a path, opens or creates the key and hands its handle to a Win32Key, which owns it and does the
 * reading, writing and listing. Names and paths pass through valueName() and normalisedPath()
 * before they reach the system, and the write methods all end in store(). Failures come back as
 * false, null or nothing, without the system's error code.
 */
#include "platform/registry.h"

#include <windows.h>

#include <type_traits>
#include <utility>

namespace quorvel::platform {

namespace {

// Gives unique_ptr the right way to end a key handle; it is not called for a null one.
struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// wchar_t has 16 bits on Windows, so the units are copied one for one and even a lone surrogate
// survives.
std::wstring toWide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

// Leading and trailing separators are dropped; an empty part inside the path makes it invalid, as it does
// in the hive. Nothing when invalid.
std::optional<std::wstring> normalisedPath(std::u16string_view path) {
    // "\Software\Quorvel\" becomes "Software\Quorvel", and a path of separators alone becomes
    // empty, which stands for the root.
    while (!path.empty() && path.front() == u'\\')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\')
        path.remove_suffix(1);
    // The system reads the path up to the first NUL, so one inside it would silently address
    // another, shorter key.
    if (path.find(u"\\\\") != std::u16string_view::npos || path.find(u'\0') != std::u16string_view::npos)
        return std::nullopt;
    return toWide(path);
}

// Refuses an embedded NUL for the same reason as a path does. An empty name is allowed: it is the
// key's default value.
std::optional<std::wstring> valueName(std::u16string_view name) {
    if (name.find(u'\0') != std::u16string_view::npos)
        return std::nullopt;
    return toWide(name);
}

// A key opened for writing can be read as well, as in the hive: a caller that checks before it overwrites
// must see the same on both systems.
REGSAM samFor(RegAccess access) {
    return access == RegAccess::Write ? KEY_READ | KEY_WRITE : KEY_READ;
}

class Win32Key : public RegistryKey {
public:
    Win32Key(KeyHandle key, RegAccess access)
        : m_key(std::move(key))
        , m_access(access) {}

    std::optional<RegValue> readValue(std::u16string_view name) const override {
        const auto wname = valueName(name);
        if (!wname)
            return std::nullopt;
        DWORD type = 0;
        DWORD size = 0;
        std::vector<std::uint8_t> bytes;
        // Asks for the size only, as no buffer is passed; a missing value fails here and skips the
        // loop.
        LSTATUS status = RegQueryValueExW(m_key.get(), wname->c_str(), nullptr, &type, nullptr, &size);
        // The value may grow between the two calls when another program writes it.
        for (int attempt = 0; status == ERROR_SUCCESS || status == ERROR_MORE_DATA; ++attempt) {
            // After eight reads that each found the value larger than announced, the read gives
            // up, so a busy writer cannot hold it here for ever.
            if (attempt == 8)
                return std::nullopt;
            bytes.resize(size);
            status = RegQueryValueExW(m_key.get(), wname->c_str(), nullptr, &type,
                                      bytes.empty() ? nullptr : bytes.data(), &size);
            if (status == ERROR_SUCCESS) {
                // The value may also have shrunk since its size was asked for, so the surplus
                // bytes are cut off.
                bytes.resize(size);
                break;
            }
        }
        if (status != ERROR_SUCCESS)
            return std::nullopt;

        RegValue value;
        value.type = type;
        switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            // Units are stored low byte first and the text ends at the first NUL, if there is one:
            // 41 00 42 00 00 00 gives "AB". A stray last byte without a partner is ignored.
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                const auto c = char16_t(bytes[i] | (bytes[i + 1] << 8));
                if (c == 0)
                    break;
                value.text += c;
            }
            break;
        case REG_DWORD:
            // A stored value can have any length whatever its type says; without this check the
            // indexing below could run past the end.
            if (bytes.size() != 4)
                return std::nullopt;
            // Low byte first: 78 56 34 12 gives 0x12345678. Each byte is widened before its shift,
            // since a plain int would overflow when the top byte is 0x80 or more.
            value.dword = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                          std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
            break;
        default:
            // Other types are not interpreted; the caller gets the raw bytes along with the type
            // number.
            value.data = std::move(bytes);
            break;
        }
        return value;
    }

    bool writeString(std::u16string_view name, std::u16string_view value) override {
        return store(name, REG_SZ, registryStringBytes(value));
    }

    bool writeDWord(std::u16string_view name, std::uint32_t value) override {
        // The lowest byte goes first, the order in which readValue() puts the number together
        // again.
        return store(name, REG_DWORD,
                     {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                      std::uint8_t(value >> 24)});
    }

    bool writeBinary(std::u16string_view name, const std::vector<std::uint8_t>& value) override {
        return store(name, REG_BINARY, value);
    }

    bool writeRaw(std::u16string_view name, std::uint32_t type,
                  const std::vector<std::uint8_t>& data) override {
        // Turns away data that readValue() could not give back whole: half a character at the end
        // of a string, or a number that is not four bytes long.
        if ((type == REG_SZ && data.size() % 2 != 0) || (type == REG_DWORD && data.size() != 4))
            return false;
        return store(name, type, data);
    }

    bool deleteValue(std::u16string_view name) override {
        const auto wname = valueName(name);
        // There is no check of m_access here; a key opened for reading lacks the right to set
        // values, so the system itself refuses.
        return wname && RegDeleteValueW(m_key.get(), wname->c_str()) == ERROR_SUCCESS;
    }

    std::vector<std::u16string> subKeyNames() const override {
        return enumerateNames([this](DWORD i, wchar_t* buffer, DWORD* length) {
            return RegEnumKeyExW(m_key.get(), i, buffer, length, nullptr, nullptr, nullptr, nullptr);
        });
    }

    std::vector<std::u16string> valueNames() const override {
        return enumerateNames([this](DWORD i, wchar_t* buffer, DWORD* length) {
            return RegEnumValueW(m_key.get(), i, buffer, length, nullptr, nullptr, nullptr, nullptr);
        });
    }

private:
    // Subkeys and values are listed alike; a name longer than the buffer grows it and is asked again.
    template <typename Enumerate> static std::vector<std::u16string> enumerateNames(Enumerate enumerate) {
        std::vector<std::u16string> names;
        // Room for the longest subkey name, 255 characters and its NUL. Value names can reach
        // 16383 characters, which takes six doublings.
        std::wstring buffer(256, L'\0');
        for (DWORD i = 0;; ++i) {
            DWORD length = DWORD(buffer.size());
            const LSTATUS status = enumerate(i, buffer.data(), &length);
            if (status == ERROR_MORE_DATA) {
                buffer.resize(buffer.size() * 2);
                // Cancels the loop's increment so that the same index is asked again. At index 0
                // the unsigned counter wraps round and the increment brings it back to 0.
                --i;
                continue;
            }
            // Normally this is the end of the list, but any other error also ends it, and the
            // names found so far are returned.
            if (status != ERROR_SUCCESS)
                break;
            // On input length counted the whole buffer; on success it holds the name's length
            // without the NUL.
            names.emplace_back(buffer.begin(), buffer.begin() + length);
        }
        return names;
    }

    bool store(std::u16string_view name, DWORD type, const std::vector<std::uint8_t>& data) {
        const auto wname = valueName(name);
        if (!wname || m_access != RegAccess::Write)
            return false;
        // data() of an empty vector may be null, so a real address is passed along with the size
        // 0.
        static constexpr BYTE empty = 0;
        return RegSetValueExW(m_key.get(), wname->c_str(), 0, type, data.empty() ? &empty : data.data(),
                              DWORD(data.size())) == ERROR_SUCCESS;
    }

    KeyHandle m_key;
    RegAccess m_access;
};

// The Windows registry offers transactions only through the deprecated transacted-key functions; each write
// lands on its own and the scope commits trivially.
class Win32Transaction : public RegistryTransaction {
public:
    // True the first time and false after that, since exchange() returns the old flag. Nothing is
    // written here, and dropping the scope without a commit undoes nothing.
    bool commit() override { return !std::exchange(m_committed, true); }

private:
    bool m_committed = false;
};

class Win32Registry : public Registry {
public:
    bool keyExists(std::u16string_view path) const override {
        const auto wpath = normalisedPath(path);
        HKEY raw = nullptr;
        // A key that exists but may not be read counts as missing too.
        if (!wpath || RegOpenKeyExW(HKEY_CURRENT_USER, wpath->c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS)
            return false;
        RegCloseKey(raw);
        return true;
    }

    std::unique_ptr<RegistryKey> openKey(std::u16string_view path, RegAccess access, bool create) override {
        const auto wpath = normalisedPath(path);
        if (!wpath)
            return nullptr;
        HKEY raw = nullptr;
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, wpath->c_str(), 0, samFor(access), &raw);
        // Only a missing key is created; a refusal for lack of rights is not retried.
        // RegCreateKeyExW also makes missing parents, and simply opens the key if another program
        // has created it in the meantime.
        if (status == ERROR_FILE_NOT_FOUND && create && access == RegAccess::Write)
            status = RegCreateKeyExW(HKEY_CURRENT_USER, wpath->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     samFor(access), nullptr, &raw, nullptr);
        if (status != ERROR_SUCCESS)
            return nullptr;
        return std::make_unique<Win32Key>(KeyHandle(raw), access);
    }

    bool deleteKey(std::u16string_view path) override {
        const auto wpath = normalisedPath(path);
        // The root itself is never deleted: that would wipe every program's settings at once.
        if (!wpath || wpath->empty())
            return false;
        // The tree call may already have removed the key itself, in which case the second call
        // fails although the work is done; keyExists() tells that from a real failure.
        return RegDeleteTreeW(HKEY_CURRENT_USER, wpath->c_str()) == ERROR_SUCCESS &&
               (RegDeleteKeyW(HKEY_CURRENT_USER, wpath->c_str()) == ERROR_SUCCESS || !keyExists(path));
    }

    std::unique_ptr<RegistryTransaction> beginTransaction() override {
        return std::make_unique<Win32Transaction>();
    }

    std::optional<std::filesystem::path> movedAsideFile() const override { return std::nullopt; }
};

} // namespace

// The wait is ignored, because there is no hive file here that another process could keep busy.
std::unique_ptr<Registry> openCurrentUserRegistry(std::chrono::milliseconds) {
    return std::make_unique<Win32Registry>();
}

} // namespace quorvel::platform
