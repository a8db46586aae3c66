#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform::hive {

// A key or value name as the hive file keeps it: UTF-8, so that the file stays readable with the sqlite3
// shell, and its ASCII fold, by which names are looked up.
struct StoredName {
    std::string name;
    std::string fold;
};

// Nothing for a name that is not valid UTF-16 (a lone surrogate) or holds a NUL: it cannot be stored.
std::optional<StoredName> storedName(std::u16string_view name);

// The parts of a key path. Leading and trailing separators are dropped; an empty part inside the path, or one
// that cannot be stored, makes it invalid.
std::optional<std::vector<StoredName>> splitPath(std::u16string_view path);

} // namespace quorvel::platform::hive
