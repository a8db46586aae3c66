#include "platform/wine_registry.h"

#include "platform/utf.h"

#include <functional>
#include <map>
#include <memory>

namespace quorvel::platform {

namespace {

// A key and the keys below it. Each key is made once, by the first key line that names it or a key below
// it; its name is kept once, in the parent's map, so a tree costs what the file's paths cost.
struct Key {
    const WineRegKey* source = nullptr; // null for a key the file only implies
    struct Child {
        std::u16string name; // as the file writes it
        std::unique_ptr<Key> key;
    };
    std::map<std::u16string, Child, std::less<>> subKeys; // by folded name
};

// Calls part(name) for each part of a path between separators; false at an empty part inside it. Leading and
// trailing separators are no parts.
template <typename Part> bool forEachPart(std::u16string_view path, Part part) {
    while (!path.empty() && path.front() == u'\\')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\')
        path.remove_suffix(1);
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = path.size();
        if (end == start || !part(path.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

class ReadOnlyKey final : public RegistryKey {
public:
    explicit ReadOnlyKey(const Key& key)
        : m_key(key) {}

    std::optional<RegValue> readValue(std::u16string_view name) const override {
        if (!m_key.source)
            return std::nullopt;
        const std::u16string folded = foldAscii(name);
        for (const auto& [valueName, value] : m_key.source->values) {
            if (foldAscii(valueName) != folded)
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
        names.reserve(m_key.subKeys.size());
        for (const auto& [folded, child] : m_key.subKeys)
            names.push_back(child.name);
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
        for (const WineRegKey& source : m_file.keys) {
            Key* key = &m_root;
            forEachPart(source.path, [&key](std::u16string_view name) {
                const std::u16string folded = foldAscii(name);
                auto it = key->subKeys.find(folded);
                if (it == key->subKeys.end())
                    it = key->subKeys
                             .emplace(folded, Key::Child{std::u16string(name), std::make_unique<Key>()})
                             .first;
                key = it->second.key.get();
                return true;
            });
            key->source = &source;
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
        const Key* key = &m_root;
        std::u16string folded;
        const bool valid = forEachPart(path, [&](std::u16string_view name) {
            folded = foldAscii(name);
            const auto it = key->subKeys.find(folded);
            if (it == key->subKeys.end())
                return false;
            key = it->second.key.get();
            return true;
        });
        return valid ? key : nullptr;
    }

    WineRegFile m_file;
    Key m_root;
};

} // namespace

std::unique_ptr<Registry> openWineRegistry(WineRegFile file) {
    return std::make_unique<WineRegistry>(std::move(file));
}

} // namespace quorvel::platform
