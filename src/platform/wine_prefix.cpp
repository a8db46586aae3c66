/*
 * Finds the user's Wine prefix and answers questions from it: its user registry, the file behind a
 * Windows path, and texts with %NAME% filled in. locateWinePrefix picks the folder on which a
 * WinePrefix can then be built. userRegistry keeps the parsed user.reg in the object along with
 * the time and size the file had, and expandEnvironmentStrings calls it whenever there is a % to
 * look at. unixPath needs no registry, only the folders on disk. When user.reg cannot be used,
 * expansion still works with a fixed set of system folders.
 */
#include "platform/wine_prefix.h"

#include "platform/utf.h"
#include "platform/wine_reg_file.h"
#include "platform/wine_registry.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <type_traits>
#include <vector>

namespace quorvel::platform {

namespace {

namespace fs = std::filesystem;

// user.reg of a fresh prefix is some hundred KiB, of a long-used one with many programs a few MiB; Wine
// itself keeps all of it in memory. A file many times that is not one, and reading it costs some times its
// size: 64 MiB bounds that below half a GiB.
constexpr std::uintmax_t kMaxUserRegSize = 64u << 20;

// A file name as UTF-16: POSIX keeps names as bytes, UTF-8 by convention; Windows as UTF-16 already.
template <typename Path> std::u16string nameOf(const Path& name) {
    // This has to be a template: only there does if constexpr drop the branch not taken, and
    // utf8ToUtf16Lossy would not compile with the wide names of Windows.
    if constexpr (std::is_same_v<typename Path::value_type, char>)
        return utf8ToUtf16Lossy(name.native());
    else
        return name.u16string();
}

// Wine compares file names through Unicode's lower case. The scripts Windows paths are written in here are
// covered: Latin with its accented letters, Greek and Cyrillic; other characters must match exactly.
char16_t lower(char16_t c) {
    // These blocks keep capital and small letters 32 apart, so 0xC0 becomes 0xE0 and 0x410 becomes
    // 0x430. 0xD7 is the multiplication sign and 0x3A2 is unassigned, so neither may be shifted.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return char16_t(c + 32);
    if (c >= 0x400 && c <= 0x40F)
        return char16_t(c + 80);
    // The small form of this letter lies in the Latin-1 block, outside the pairs below.
    if (c == 0x178)
        return 0xFF;
    // Here capital and small letters alternate, but which of them is even changes between the
    // ranges: 0x100 pairs with 0x101, while 0x139 pairs with 0x13A.
    if ((c >= 0x100 && c <= 0x137 && c % 2 == 0) || (c >= 0x14A && c <= 0x177 && c % 2 == 0) ||
        (c >= 0x139 && c <= 0x148 && c % 2 == 1) || (c >= 0x179 && c <= 0x17E && c % 2 == 1))
        return char16_t(c + 1);
    return c;
}

bool sameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    // lower maps one unit to one unit, so texts of different length cannot match. The size test
    // must come first, since std::equal reads as many units from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

bool endsWithIgnoringCase(std::u16string_view text, std::u16string_view tail) {
    // Without the size test the subtraction would wrap around for a short text and substr would
    // throw.
    return text.size() >= tail.size() && sameIgnoringCase(text.substr(text.size() - tail.size()), tail);
}

// The name of the entry in folder that Wine would take for part: itself when it exists, else the first
// entry, in byte order, equal to it without regard to letter case.
std::optional<fs::path> findEntry(const fs::path& folder, const fs::path& part, std::u16string_view wanted) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as an
    // entry with this exact name.
    if (fs::exists(fs::symlink_status(folder / part, error)))
        return part;
    std::optional<fs::path> found;
    // A folder that cannot be listed gives no entry. If listing fails halfway, the loop ends and
    // the best match so far is returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path name = it->path().filename();
        // Directory order is arbitrary, so the smallest matching name is kept: with "TOOL" and
        // "Tool" both present, "tool" gives "TOOL" on every run.
        if (sameIgnoringCase(nameOf(name), wanted) && (!found || name.native() < found->native()))
            found = name;
    }
    return found;
}

// A path from text that may not be valid UTF-16 (a lone surrogate): nothing then.
std::optional<fs::path> pathOf(std::u16string_view text) {
    if constexpr (std::is_same_v<fs::path::value_type, char>) {
        auto utf8 = utf16ToUtf8(text);
        if (!utf8)
            return std::nullopt;
        return fs::path(std::move(*utf8));
    } else {
        // The constructor may throw when it cannot convert the text; callers expect an empty
        // result instead.
        try {
            return fs::path(text);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
}

// size is what the caller measured earlier, so the file may have grown or shrunk by the time it is
// read here.
std::optional<std::string> readSmallFile(const fs::path& file, std::uintmax_t size) {
    if (size > kMaxUserRegSize)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Read at the size it had: one allocation, and a file that grows meanwhile is read up to that.
    std::string bytes(std::size_t(size), '\0');
    in.read(bytes.data(), std::streamsize(size));
    // Only bad() counts as failure. A file that has become shorter sets eof and fail, and resizing
    // to gcount() then cuts off the unread zeros.
    if (in.bad())
        return std::nullopt;
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

std::optional<std::u16string> readText(Registry& registry, std::u16string_view key,
                                       std::u16string_view name) {
    const auto opened = registry.openKey(key, RegAccess::Read);
    if (!opened)
        return std::nullopt;
    const auto value = opened->readValue(name);
    // Only the two text types are accepted. Type 2 comes back unexpanded, which
    // expandEnvironmentStrings relies on when it looks for its %USERPROFILE% marker.
    if (!value || (value->type != REG_TYPE_SZ && value->type != 2))
        return std::nullopt;
    return value->text;
}

using Variables = std::map<std::u16string, std::u16string>; // by lower-case name

std::u16string lowerText(std::u16string_view text) {
    std::u16string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// Makes one pass from left to right and never scans an inserted value again, so variables that
// name each other cannot loop. Names are looked up in lower case, the form in which the map's keys
// are stored.
std::u16string expand(std::u16string_view text, const Variables& variables) {
    std::u16string out;
    while (!text.empty()) {
        const std::size_t open = text.find(u'%');
        const std::size_t close = open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
        // A % without a partner is plain text, and so is all that follows it.
        if (close == std::u16string_view::npos) {
            out += text;
            break;
        }
        out += text.substr(0, open);
        const std::u16string_view name = text.substr(open + 1, close - open - 1);
        const auto it = variables.find(lowerText(name));
        if (it != variables.end()) {
            out += it->second;
            text.remove_prefix(close + 1);
        } else {
            // An unknown name is kept; its closing % may open the next one.
            out += text.substr(open, close - open);
            // The closing % stays in text: in "%a%windir%" with a unknown, "%a" is copied, then
            // "%windir%" is found, giving "%aC:\windows". Each round removes at least one
            // character, so the loop ends.
            text.remove_prefix(close);
        }
    }
    return out;
}

} // namespace

std::optional<fs::path> locateWinePrefix(std::u16string_view configured) {
    if (!configured.empty()) {
        const auto path = pathOf(configured);
        if (path && path->is_absolute())
            return path;
        // No falling through to the environment here: a configured path that is relative or cannot
        // be converted ends the search.
        return std::nullopt;
    }
    if (const char* variable = std::getenv("WINEPREFIX"); variable && *variable) {
        const fs::path path(variable);
        // The folder need not exist for this choice, unlike ~/.wine below.
        if (path.is_absolute())
            return path;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        const fs::path path = fs::path(home) / ".wine";
        std::error_code error;
        if (path.is_absolute() && fs::is_directory(path, error))
            return path;
    }
    return std::nullopt;
}

WinePrefix::WinePrefix(fs::path root)
    : m_root(std::move(root)) {}

WinePrefix::~WinePrefix() = default;

// The returned registry belongs to this object. A later call, also one made through
// expandEnvironmentStrings, destroys it when the file has changed, so callers should not keep the
// pointer.
Registry* WinePrefix::userRegistry() {
    const fs::path file = m_root / "user.reg";
    std::error_code error;
    const auto status = fs::status(file, error);
    std::optional<FileStamp> stamp;
    if (!error && fs::is_regular_file(status)) {
        FileStamp now{fs::last_write_time(file, error), 0};
        // The size is asked for only when the time was read, because a successful file_size would
        // clear the earlier error.
        now.size = error ? 0 : fs::file_size(file, error);
        if (!error)
            stamp = now;
    }
    // Two empty stamps are equal as well: a file that is still missing gives null again without
    // further work.
    if (stamp == m_stamp)
        return m_userRegistry.get();
    // Stored before reading, so a file that cannot be read or parsed is not tried again until its
    // time or size changes. As the stamp was also taken before reading, a write during the read
    // normally shows up as a change next time.
    m_stamp = stamp;
    m_userRegistry.reset();
    if (!stamp)
        return nullptr;
    const auto bytes = readSmallFile(file, stamp->size);
    if (!bytes)
        return nullptr;
    if (auto parsed = parseWineRegFile(*bytes))
        m_userRegistry = openWineRegistry(std::move(*parsed));
    return m_userRegistry.get();
}

std::optional<fs::path> WinePrefix::unixPath(std::u16string_view windowsPath) const {
    std::u16string path(windowsPath);
    std::replace(path.begin(), path.end(), u'/', u'\\');
    // Both device forms may stand before a drive path: "\\?\C:\a" becomes "C:\a".
    for (const std::u16string_view device : {u"\\\\?\\", u"\\??\\"}) {
        if (path.starts_with(device))
            path.erase(0, device.size());
    }
    const auto isLetter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    // "C:" and "C:tool.exe" are refused too, since they depend on a current folder on that drive.
    if (path.size() < 3 || !isLetter(path[0]) || path[1] != u':' || path[2] != u'\\')
        return std::nullopt;

    std::vector<std::u16string> parts;
    std::size_t start = 3;
    // start may equal the size, which yields one empty part that is then skipped. "C:\a\..\b\"
    // leaves just "b".
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos)
            end = path.size();
        const std::u16string part = path.substr(start, end - start);
        // ".." is resolved on the text before the disk is looked at, so it goes back over the
        // written name and not over a link's target. At the drive's root it does nothing.
        if (part == u"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }

    const char drive[] = {char(lower(path[0])), ':', '\0'};
    fs::path result = m_root / "dosdevices" / drive;
    std::error_code error;
    // is_directory follows the link in dosdevices, so a drive whose link leads nowhere counts as
    // absent.
    if (!fs::is_directory(result, error))
        return std::nullopt;
    bool found = true;
    for (const std::u16string& part : parts) {
        const auto converted = pathOf(part);
        if (!converted)
            return std::nullopt;
        const fs::path& name = *converted;
        std::optional<fs::path> entry;
        // Once a part is missing nothing below it can exist, so the remaining parts are appended
        // as written without listing folders.
        if (found)
            entry = findEntry(result, name, part);
        found = entry.has_value();
        result /= found ? *entry : name;
    }
    return result;
}

std::u16string WinePrefix::expandEnvironmentStrings(std::u16string_view text) {
    // Saves reading the registry and building the table when there is nothing to replace.
    if (text.find(u'%') == std::u16string_view::npos)
        return std::u16string(text);
    Variables variables;
    const auto set = [&variables](std::u16string_view name, std::u16string value) {
        variables[lowerText(name)] = std::move(value);
    };
    set(u"SystemDrive", u"C:");
    set(u"SystemRoot", u"C:\\windows");
    set(u"windir", u"C:\\windows");
    set(u"ProgramData", u"C:\\ProgramData");
    set(u"ALLUSERSPROFILE", u"C:\\ProgramData");
    set(u"PUBLIC", u"C:\\users\\Public");
    set(u"ProgramFiles", u"C:\\Program Files");
    set(u"CommonProgramFiles", u"C:\\Program Files\\Common Files");

    // Later assignments replace earlier ones, so the order is a precedence: fixed folders, then
    // the folders from user.reg, then the user's own Environment values.
    Registry* registry = userRegistry();
    if (registry) {
        std::error_code error;
        // A 64-bit prefix: 64-bit programs in "Program Files", 32-bit ones in "Program Files (x86)".
        if (fs::exists(m_root / "drive_c" / "Program Files (x86)", error)) {
            set(u"ProgramFiles(x86)", u"C:\\Program Files (x86)");
            set(u"ProgramW6432", u"C:\\Program Files");
            set(u"CommonProgramFiles(x86)", u"C:\\Program Files (x86)\\Common Files");
            set(u"CommonProgramW6432", u"C:\\Program Files\\Common Files");
        }
        const std::u16string_view shellFolders =
            u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
        const std::u16string_view userShellFolders =
            u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
        // The profile folder is where Wine put the user's folders: "Desktop" is "%USERPROFILE%\Desktop"
        // unexpanded and "C:\users\<name>\Desktop" expanded.
        for (const std::u16string_view folder : {u"Desktop", u"Personal", u"AppData"}) {
            const auto unexpanded = readText(*registry, userShellFolders, folder);
            const auto expanded = readText(*registry, shellFolders, folder);
            const std::u16string_view marker = u"%USERPROFILE%";
            // A folder that the user moved elsewhere no longer starts with the marker and says
            // nothing about the profile, so the next one is tried.
            if (!unexpanded || !expanded || unexpanded->size() < marker.size() ||
                !sameIgnoringCase(std::u16string_view(*unexpanded).substr(0, marker.size()), marker))
                continue;
            const std::u16string_view tail = std::u16string_view(*unexpanded).substr(marker.size());
            // Requires at least three characters before the tail, which keeps the substr calls
            // below in range.
            if (expanded->size() <= tail.size() + 2 || !endsWithIgnoringCase(*expanded, tail))
                continue;
            const std::u16string profile = expanded->substr(0, expanded->size() - tail.size());
            set(u"USERPROFILE", profile);
            set(u"HOMEDRIVE", profile.substr(0, 2));
            set(u"HOMEPATH", profile.substr(2));
            set(u"USERNAME", profile.substr(profile.rfind(u'\\') + 1));
            break;
        }
        if (const auto appData = readText(*registry, shellFolders, u"AppData"))
            set(u"APPDATA", *appData);
        if (const auto localAppData = readText(*registry, shellFolders, u"Local AppData"))
            set(u"LOCALAPPDATA", *localAppData);
        if (const auto environment = registry->openKey(u"Environment", RegAccess::Read)) {
            // Collected apart from variables so that the user's own values do not see each other;
            // otherwise the result would depend on the order of valueNames. Type 2 values are
            // expanded with the folders set above, the others are taken literally.
            Variables own;
            for (const std::u16string& name : environment->valueNames()) {
                const auto value = environment->readValue(name);
                if (value && (value->type == REG_TYPE_SZ || value->type == 2))
                    own[lowerText(name)] = value->type == 2 ? expand(value->text, variables) : value->text;
            }
            for (auto& [name, value] : own)
                variables[name] = std::move(value);
        }
    }
    return expand(text, variables);
}

} // namespace quorvel::platform
