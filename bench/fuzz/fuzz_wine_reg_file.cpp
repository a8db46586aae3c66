// user.reg of a Wine prefix: written by Wine, but read here from a folder anyone may have filled. Whatever
// the reader accepts must hold together when looked up through the read-only registry.
#include "platform/wine_reg_file.h"
#include "platform/wine_registry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quorvel::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file = parseWineRegFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!file)
        return 0;
    std::vector<std::u16string> paths;
    for (const WineRegKey& key : file->keys) {
        if (key.path.starts_with(u'\\') || key.path.ends_with(u'\\') ||
            key.path.find(u"\\\\") != std::u16string::npos)
            std::abort();
        // Within Wine's bounds: so deep or wide keys cost what their text costs, never more.
        std::size_t depth = 0;
        for (std::size_t start = 0; start < key.path.size(); ++depth) {
            const std::size_t end = std::min(key.path.find(u'\\', start), key.path.size());
            if (end - start > kMaxWineKeyNameLength)
                std::abort();
            start = end + 1;
        }
        if (depth > kMaxWineKeyDepth)
            std::abort();
        for (const auto& [name, value] : key.values) {
            if (name.size() > kMaxWineValueNameLength || value.text.find(u'\0') != std::u16string::npos)
                std::abort();
        }
        paths.push_back(key.path);
    }
    auto registry = openWineRegistry(std::move(*file));
    for (const std::u16string& path : paths) {
        const auto key = registry->openKey(path, RegAccess::Read);
        if (!key)
            std::abort();
        for (const std::u16string& name : key->valueNames())
            key->readValue(name);
        for (const std::u16string& sub : key->subKeyNames()) {
            if (!registry->keyExists(path.empty() ? sub : path + u'\\' + sub))
                std::abort();
        }
    }
    return 0;
}
