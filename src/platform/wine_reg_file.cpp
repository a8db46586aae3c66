/*
 * Parses the text of a Wine registry file into a WineRegFile of keys, each with its values.
 * parseWineRegFile walks through the lines and hands key lines and value lines to a Builder, which
 * merges repeated names. Value lines go through readValue, which picks a parser by the tag in
 * front of the data. The Lines reader is shared by reference, because hex data can continue over
 * several lines and must take them away from the main loop. A wrong header or architecture rejects
 * the whole text, while a malformed line costs no more than its own key or value.
 */
#include "platform/wine_reg_file.h"

#include "platform/utf.h"

#include <cstdint>
#include <limits>
#include <map>

namespace quorvel::platform {

namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Gives -1 for anything but a hex digit, so callers use the sign as their test for where a number
// ends.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::size_t skipSpaces(std::string_view s, std::size_t i) {
    while (i < s.size() && isSpace(s[i]))
        ++i;
    return i;
}

// next lets readValue go on behind a quoted name, where it expects the equals sign.
struct ParsedString {
    std::u16string text;
    std::size_t next = 0; // just past the closing delimiter
};

// An escaped string from s[i] up to the unescaped delimiter. Invalid UTF-8 is dropped, as Wine drops it.
std::optional<ParsedString> parseString(std::string_view s, std::size_t i, char delimiter) {
    ParsedString result;
    while (i < s.size() && s[i] != delimiter) {
        if (s[i] == '\\') {
            // A backslash as the very last character escapes nothing, so the string is
            // unterminated.
            if (++i >= s.size())
                return std::nullopt;
            const char c = s[i];
            static constexpr std::string_view letters = "abefnrtv";
            static constexpr std::u16string_view codes = u"\a\b\x1b\f\n\r\t\v";
            // letters and codes run in parallel: the position found in one selects the character
            // in the other, so "\n" gives a line feed. An entry added to one needs its partner in
            // the other.
            if (const auto k = letters.find(c); k != std::string_view::npos) {
                result.text += codes[k];
                ++i;
                continue;
            }
            if (c == 'x') {
                ++i;
                // Without a hex digit behind it, the x stands for itself.
                if (i >= s.size() || hexDigit(s[i]) < 0) {
                    result.text += u'x';
                    continue;
                }
                char16_t value = 0;
                // At most four digits belong to the escape: "\x00412" is "A" followed by "2". The
                // value is added as one UTF-16 unit, so two escapes can form a surrogate pair.
                for (int n = 0; n < 4 && i < s.size() && hexDigit(s[i]) >= 0; ++n, ++i)
                    value = char16_t(value * 16 + hexDigit(s[i]));
                result.text += value;
                continue;
            }
            if (c >= '0' && c <= '7') {
                char16_t value = 0;
                // Up to three octal digits, so "\101" is "A" and "\0" a NUL. The largest, 0777,
                // fits one unit.
                for (int n = 0; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n, ++i)
                    value = char16_t(value * 8 + (s[i] - '0'));
                result.text += value;
                continue;
            }
            // Any other escaped character stands for itself: \\, \", \[, \].
        }
        // An escaped character arrives here with i already on it and past the loop's delimiter
        // test, which is how "\]" can stand inside a key name. Invalid bytes add nothing, but i
        // still moves on, so the loop ends.
        if (const auto c = decodeUtf8Scalar(s, i))
            appendUtf16(result.text, *c);
    }
    // The text ran out before the closing delimiter.
    if (i >= s.size())
        return std::nullopt;
    result.next = i + 1;
    return result;
}

// Low byte first, the order in which Windows stores text in registry data: "A" becomes 41 00.
std::vector<std::uint8_t> toBytes(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t c : text) {
        bytes.push_back(std::uint8_t(c & 0xFF));
        bytes.push_back(std::uint8_t(c >> 8));
    }
    return bytes;
}

std::u16string textUpToNul(const std::vector<std::uint8_t>& bytes) {
    std::u16string text;
    // Takes whole pairs only, so an odd last byte is ignored. The bytes 41 00 00 00 42 00 give
    // "A".
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto c = char16_t(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

// Like strtoul(s, 16) cut to 32 bits: leading blanks, a sign, "0x", then as many hex digits as there are.
std::uint32_t parseDWord(std::string_view s) {
    std::size_t i = skipSpaces(s, 0);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // "0x" is skipped only when a hex digit follows. Otherwise the 0 is read as the number and the
    // x ends it.
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && hexDigit(s[i + 2]) >= 0)
        i += 2;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < s.size() && hexDigit(s[i]) >= 0; ++i) {
        // Checked before the shift, which would push the top four bits out. Overflow means more
        // than 64 bits: "100000001" does not set it and is cut to 1 below.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            overflow = true;
        value = (value << 4) | std::uint64_t(hexDigit(s[i]));
    }
    if (overflow)
        return 0xFFFFFFFFu;
    // Unsigned subtraction wraps, so "-1" gives 0xFFFFFFFF.
    return std::uint32_t(negative ? (0 - value) : value);
}

// Reads the text one line at a time, as Wine does: without the line end, and only up to a NUL.
class Lines {
public:
    // The lines returned are views into text, which must outlive them.
    explicit Lines(std::string_view text)
        : m_text(text) {}

    std::optional<std::string_view> next() {
        // A final line end does not produce an extra empty line. An empty line in the middle is
        // returned as an empty view, which differs from the end of the text.
        if (m_pos >= m_text.size())
            return std::nullopt;
        const std::size_t end = m_text.find('\n', m_pos);
        std::string_view line =
            m_text.substr(m_pos, end == std::string_view::npos ? std::string_view::npos : end - m_pos);
        m_pos = end == std::string_view::npos ? m_text.size() : end + 1;
        // The carriage return goes first, while it is still the last character; cutting at a NUL
        // may shorten the line further.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (const auto nul = line.find('\0'); nul != std::string_view::npos)
            line = line.substr(0, nul);
        return line;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Comma-separated bytes in hex, over as many lines as end in a backslash. Nothing when malformed.
std::optional<std::vector<std::uint8_t>> parseHex(std::string_view s, Lines& lines) {
    std::vector<std::uint8_t> bytes;
    for (;;) {
        std::size_t i = 0;
        while (i < s.size() && hexDigit(s[i]) >= 0) {
            unsigned value = 0;
            for (; i < s.size() && hexDigit(s[i]) >= 0; ++i) {
                value = value * 16 + unsigned(hexDigit(s[i]));
                // Tested after each digit, so "100" is rejected as no byte and value cannot
                // overflow however many digits follow.
                if (value > 0xFF)
                    return std::nullopt;
            }
            bytes.push_back(std::uint8_t(value));
            i = skipSpaces(s, i);
            // The comma is optional here, so the last byte of a line needs none.
            if (i < s.size() && s[i] == ',')
                ++i;
            i = skipSpaces(s, i);
        }
        i = skipSpaces(s, i);
        if (i >= s.size())
            return bytes;
        // What is left must be the backslash that continues the data: "01,02,\" stores two bytes
        // and fetches the next line. Text behind the backslash is not looked at.
        if (s[i] != '\\')
            return std::nullopt;
        const auto line = lines.next();
        if (!line)
            return std::nullopt;
        // The digit loop starts at position 0, so the indent of a continued line has to go first.
        s = line->substr(skipSpaces(*line, 0));
    }
}

struct DataType {
    std::uint32_t type = 0;
    enum class Form { String, DWord, Hex } form = Form::String;
    std::size_t length = 0; // of the tag
};

std::optional<DataType> dataType(std::string_view s) {
    struct Tag {
        std::string_view text;
        std::uint32_t type;
        DataType::Form form;
    };
    // The string tags include the opening quote, so the data behind a tag starts with the first
    // character of the string.
    static constexpr Tag tags[] = {
        {"\"", 1, DataType::Form::String},        {"str:\"", 1, DataType::Form::String},
        {"str(2):\"", 2, DataType::Form::String}, {"str(7):\"", 7, DataType::Form::String},
        {"hex:", 3, DataType::Form::Hex},         {"dword:", 4, DataType::Form::DWord},
    };
    for (const Tag& tag : tags) {
        if (s.starts_with(tag.text))
            return DataType{tag.type, tag.form, tag.text.size()};
    }
    if (!s.starts_with("hex("))
        return std::nullopt;
    std::size_t i = 4;
    std::uint64_t type = 0;
    // Capped after each digit, so the shift never leaves 64 bits and a number that is too long
    // ends as 0xFFFFFFFF. "hex(b):" gives type 11 and length 7.
    for (; i < s.size() && hexDigit(s[i]) >= 0; ++i)
        type = std::min<std::uint64_t>((type << 4) | std::uint64_t(hexDigit(s[i])), 0xFFFFFFFFu);
    if (s.substr(i, 2) != "):")
        return std::nullopt;
    return DataType{std::uint32_t(type), DataType::Form::Hex, i + 2};
}

// Collects keys and values in file order and finds them again by folded name, so names that differ
// only in ASCII case share one entry, spelled as it was first met. m_valueIndex must have one map
// for each key in m_file.keys, at the same position.
class Builder {
public:
    // A key path as Wine takes it: parts split at backslashes (repeated ones count once), no leading one,
    // no part longer than Wine allows, no deeper than Windows allows.
    std::optional<std::size_t> key(std::u16string_view name) {
        if (!name.empty() && name.front() == u'\\')
            return std::nullopt;
        std::u16string path;
        path.reserve(name.size());
        std::size_t start = 0;
        std::size_t depth = 0;
        while (start < name.size()) {
            std::size_t end = name.find(u'\\', start);
            if (end == std::u16string_view::npos)
                end = name.size();
            if (end > start) {
                if (end - start > kMaxWineKeyNameLength || ++depth > kMaxWineKeyDepth)
                    return std::nullopt;
                if (!path.empty())
                    path += u'\\';
                path += name.substr(start, end - start);
            }
            start = end + 1;
        }
        // The folded copy is made before path is moved into the new key. For a key seen before,
        // the old position is returned and later values join it.
        const auto [it, added] = m_index.try_emplace(foldAscii(path), m_file.keys.size());
        if (added) {
            m_file.keys.push_back(WineRegKey{std::move(path), {}});
            m_valueIndex.emplace_back();
        }
        return it->second;
    }

    // The reference points into a vector, so adding another value to the same key may invalidate
    // it.
    RegValue& value(std::size_t key, std::u16string name) {
        auto& values = m_file.keys[key].values;
        const auto [it, added] = m_valueIndex[key].try_emplace(foldAscii(name), values.size());
        if (added)
            values.emplace_back(std::move(name), RegValue{});
        return values[it->second].second;
    }

    WineRegFile& file() { return m_file; }

private:
    WineRegFile m_file;
    std::map<std::u16string, std::size_t> m_index;
    std::vector<std::map<std::u16string, std::size_t>> m_valueIndex; // per key: folded value name -> position
};

// One value line. A value whose name was read but whose data was not is kept without type or data, as Wine
// keeps it; a line whose name cannot be read is skipped.
void readValue(std::string_view line, std::size_t key, Builder& builder, Lines& lines) {
    std::u16string name;
    std::size_t i = 1;
    // Any other line comes here with "@" in front: it sets the key's unnamed value, so name stays
    // empty and i is already past the sign.
    if (line.front() == '"') {
        auto parsed = parseString(line, 1, '"');
        if (!parsed)
            return;
        name = std::move(parsed->text);
        i = parsed->next;
        if (name.size() > kMaxWineValueNameLength)
            return; // Wine refuses to make it
    }
    i = skipSpaces(line, i);
    if (i >= line.size() || line[i] != '=')
        return;
    i = skipSpaces(line, i + 1);
    RegValue& value = builder.value(key, std::move(name));
    // Clears what an earlier line with the same name stored, so if the new data cannot be read the
    // old data does not survive.
    value = RegValue{};
    const std::string_view rest = line.substr(i);
    const auto type = dataType(rest);
    if (!type)
        return;
    const std::string_view data = rest.substr(type->length);
    // Filled apart and moved into place at the end, so that a failure halfway leaves the value
    // empty instead of half set.
    RegValue parsed;
    parsed.type = type->type;
    switch (type->form) {
    case DataType::Form::String: {
        auto text = parseString(data, 0, '"');
        if (!text)
            return;
        // Registry text is stored with its terminating NUL but the file leaves it out: "A" becomes
        // the bytes 41 00 00 00.
        text->text += u'\0';
        parsed.data = toBytes(text->text);
        break;
    }
    case DataType::Form::DWord:
        parsed.dword = parseDWord(data);
        // Lowest byte first, so "dword:0000000a" gives 0a 00 00 00.
        parsed.data = {std::uint8_t(parsed.dword), std::uint8_t(parsed.dword >> 8),
                       std::uint8_t(parsed.dword >> 16), std::uint8_t(parsed.dword >> 24)};
        break;
    case DataType::Form::Hex: {
        auto bytes = parseHex(data, lines);
        if (!bytes)
            return;
        parsed.data = std::move(*bytes);
        // The same type can also be written as hex bytes. dword is then filled from them, 01 00 00
        // 00 giving 1; with any other byte count it keeps its default.
        if (parsed.type == REG_TYPE_DWORD && parsed.data.size() == 4)
            parsed.dword = std::uint32_t(parsed.data[0] | (parsed.data[1] << 8) | (parsed.data[2] << 16) |
                                         (std::uint32_t(parsed.data[3]) << 24));
        break;
    }
    }
    // Taken from the bytes and not from the parsed string, so values written as hex get their text
    // as well, and both end at the first NUL.
    if (parsed.type == REG_TYPE_SZ || parsed.type == 2)
        parsed.text = textUpToNul(parsed.data);
    value = std::move(parsed);
}

} // namespace

std::optional<WineRegFile> parseWineRegFile(std::string_view text) {
    Lines lines(text);
    // An empty text has no first line, which also compares unequal to the header.
    if (lines.next() != kHeader)
        return std::nullopt;
    Builder builder;
    std::optional<std::size_t> key;
    bool seenKey = false;
    while (const auto raw = lines.next()) {
        const std::string_view line = raw->substr(skipSpaces(*raw, 0));
        if (line.empty())
            continue;
        switch (line.front()) {
        case '[': {
            seenKey = true;
            const auto name = parseString(line, 1, ']');
            // When the key name is malformed or refused, key becomes empty and the values below
            // are skipped up to the next key line, so they do not land in the previous key.
            // Anything behind the closing bracket is ignored.
            key = name ? builder.key(name->text) : std::nullopt;
            break;
        }
        case '@':
        case '"':
            if (key)
                readValue(line, *key, builder, lines);
            break;
        case '#':
            // Counts only before the first key line; later ones are passed over like other lines
            // that start with "#".
            if (!seenKey && line.starts_with("#arch=")) {
                const std::string_view arch = line.substr(6);
                // Wine refuses a file for another kind of prefix than it knows.
                if (arch != "win32" && arch != "win64")
                    return std::nullopt;
                builder.file().arch = std::string(arch);
            }
            break;
        default:
            break;
        }
    }
    // file() returns a reference, so without the move the whole registry would be copied. The
    // builder is not used afterwards.
    return std::move(builder.file());
}

} // namespace quorvel::platform
