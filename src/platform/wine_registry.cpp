#include "platform/wine_registry.h"

#include <map>

namespace quorvel::platform {

namespace {

std::u16string fold(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    }
    return out;
}

// The folded form of a path: no leading or trailing separators. Nothing when a part inside is empty.
std::optional<std::u16string> foldPath(std::u16string_view path) {
    while (!path.empty() && path.front() == u'\\')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\')
        path.remove_suffix(1);
    if (path.find(u"\\\\") != std::u16string_view::npos)
        return std::nullopt;
    return fold(path);
}

struct Key {
    const WineRegKey* source = nullptr;                   // null for a key the file only implies
    std::map<std::u16string, std::u16string> subKeyNames; // folded name -> name as the file writes it
};

class ReadOnlyKey final : public RegistryKey {
public:
    explicit ReadOnlyKey(const Key& key)
        : m_key(key) {}

    std::optional<RegValue> readValue(std::u16string_view name) const override {
        if (!m_key.source)
            return std::nullopt;
        const std::u16string folded = fold(name);
        for (const auto& [valueName, value] : m_key.source->values) {
            if (fold(valueName) != folded)
                continue;
            if (value.type == REG_TYPE_DWORD && value.data.size() != 4)
                return std::nullopt;
            return value;
        }
        return std::nullopt;
    }
    bool writeString(std::u16string_view, std::u16string_view) override { return false; }
    bool writeDWord(std::u16string_view, std::uint32_t) override { return false; }
    bool writeBinary(std::u16string_view, const std::vector<std::uint8_t>&) override { return false; }
    bool writeRaw(std::u16string_view, std::uint32_t, const std::vector<std::uint8_t>&) override {
        return false;
    }
    bool deleteValue(std::u16string_view) override { return false; }

    std::vector<std::u16string> subKeyNames() const override {
        std::vector<std::u16string> names;
        for (const auto& [folded, name] : m_key.subKeyNames)
            names.push_back(name);
        return names;
    }

    std::vector<std::u16string> valueNames() const override {
        std::vector<std::u16string> names;
        if (m_key.source) {
            for (const auto& [name, value] : m_key.source->values)
                names.push_back(name);
        }
        return names;
    }

private:
    const Key& m_key;
};

class NoTransaction final : public RegistryTransaction {
public:
    bool commit() override { return false; }
};

class WineRegistry final : public Registry {
public:
    explicit WineRegistry(WineRegFile file)
        : m_file(std::move(file)) {
        m_keys.try_emplace(std::u16string());
        for (const WineRegKey& key : m_file.keys) {
            const std::u16string folded = fold(key.path);
            m_keys[folded].source = &key;
            // Every parent exists and lists its child.
            std::size_t end = key.path.size();
            while (end > 0) {
                const std::size_t sep = key.path.rfind(u'\\', end - 1);
                const std::size_t start = sep == std::u16string::npos ? 0 : sep + 1;
                const std::u16string parent =
                    sep == std::u16string::npos ? std::u16string() : folded.substr(0, sep);
                m_keys[parent].subKeyNames.try_emplace(folded.substr(start, end - start),
                                                       key.path.substr(start, end - start));
                if (sep == std::u16string::npos)
                    break;
                end = sep;
            }
        }
    }

    bool keyExists(std::u16string_view path) const override { return find(path) != nullptr; }

    std::unique_ptr<RegistryKey> openKey(std::u16string_view path, RegAccess access, bool) override {
        const Key* key = find(path);
        if (!key || access != RegAccess::Read)
            return nullptr;
        return std::make_unique<ReadOnlyKey>(*key);
    }

    bool deleteKey(std::u16string_view) override { return false; }
    std::unique_ptr<RegistryTransaction> beginTransaction() override {
        return std::make_unique<NoTransaction>();
    }
    std::optional<std::filesystem::path> movedAsideFile() const override { return std::nullopt; }

private:
    const Key* find(std::u16string_view path) const {
        const auto folded = foldPath(path);
        if (!folded)
            return nullptr;
        const auto it = m_keys.find(*folded);
        return it == m_keys.end() ? nullptr : &it->second;
    }

    WineRegFile m_file;
    std::map<std::u16string, Key> m_keys;
};

} // namespace

std::unique_ptr<Registry> openWineRegistry(WineRegFile file) {
    return std::make_unique<WineRegistry>(std::move(file));
}

} // namespace quorvel::platform
