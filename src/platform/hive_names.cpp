/*
 * Turns UTF-16 names and backslash-separated paths into the stored UTF-8 form with its lookup
 * fold; splitPath refuses a whole path when storedName cannot convert one of its parts.
 */
#include "platform/hive_names.h"

#include "platform/utf.h"

namespace quorvel::platform::hive {

std::optional<StoredName> storedName(std::u16string_view name) {
    auto utf8 = name.find(u'\0') == std::u16string_view::npos ? utf16ToUtf8(name) : std::nullopt;
    if (!utf8)
        return std::nullopt;
    return StoredName{*utf8, foldAscii(*utf8)};
}

std::optional<std::vector<StoredName>> splitPath(std::u16string_view path) {
    while (!path.empty() && path.front() == u'\\')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\')
        path.remove_suffix(1);
    std::vector<StoredName> parts;
    while (!path.empty()) {
        const auto sep = path.find(u'\\');
        const auto part = path.substr(0, sep);
        if (part.empty())
            return std::nullopt;
        auto name = storedName(part);
        if (!name)
            return std::nullopt;
        parts.push_back(std::move(*name));
        path = sep == std::u16string_view::npos ? std::u16string_view() : path.substr(sep + 1);
    }
    return parts;
}

} // namespace quorvel::platform::hive
