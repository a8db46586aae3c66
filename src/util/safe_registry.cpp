/*
 * Gives typed reads and writes on the one key that OpenKey holds open. Reads check the stored type
 * before they use the value, and fall back when the key, the value or the type does not fit.
 * Writes report false when no key is open.
 */
#include "safe_registry.h"

#include "platform/environment.h"

namespace quorvel {

namespace {

std::u16string_view view(const QString& text) {
    // The view points into the text's own buffer, so it is valid only while that text lives
    // unchanged; here it is used within the call that gets it.
    return {reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())};
}

} // namespace

TSafeRegistry::TSafeRegistry(platform::Registry& registry, platform::RegAccess access)
    : m_registry(registry)
    , m_access(access) {}

bool TSafeRegistry::KeyExists(const QString& key) const {
    return m_registry.keyExists(view(key));
}

bool TSafeRegistry::OpenKey(const QString& key, bool canCreate) {
    // Closing first means that a failed open leaves no key at all, rather than the previous one,
    // so later calls cannot reach the wrong key.
    CloseKey();
    m_key = m_registry.openKey(view(key), m_access, canCreate);
    return m_key != nullptr;
}

void TSafeRegistry::CloseKey() {
    m_key.reset();
}

bool TSafeRegistry::ReadBool(const QString& name, bool defaultValue) const {
    return ReadInteger(name, defaultValue ? 1 : 0) != 0;
}

int TSafeRegistry::ReadInteger(const QString& name, int defaultValue) const {
    if (!m_key)
        return defaultValue;
    const auto value = m_key->readValue(view(name));
    if (!value || value->type != platform::REG_TYPE_DWORD)
        return defaultValue;
    // The 32 bits are kept and the sign reinterpreted: 0xFFFFFFFF reads as -1, and WriteInteger
    // stores -1 as 0xFFFFFFFF again.
    return static_cast<int>(value->dword);
}

QString TSafeRegistry::ReadString(const QString& name, const QString& defaultValue) const {
    // Without an open key the result is empty too, not the default; that is kept for a value of
    // the wrong type.
    if (!m_key)
        return {};
    const auto value = m_key->readValue(view(name));
    if (!value)
        return {};
    if (value->type != platform::REG_TYPE_SZ && value->type != platform::REG_TYPE_EXPAND_SZ)
        return defaultValue;
    return QString::fromStdU16String(value->text);
}

QStringList TSafeRegistry::ReadStrings(const QString& name) const {
    if (!m_key)
        return {};
    const auto value = m_key->readValue(view(name));
    if (!value)
        return {};
    if (value->type == platform::REG_TYPE_SZ || value->type == platform::REG_TYPE_EXPAND_SZ)
        return {QString::fromStdU16String(value->text)};
    if (value->type != platform::REG_TYPE_MULTI_SZ)
        return {};
    // UTF-16LE items, each ended by a NUL, the list by another.
    QString text(qsizetype(value->data.size() / 2), Qt::Uninitialized);
    // The low byte comes first: 0x41 0x00 gives 0x0041, "A".
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(value->data[size_t(2 * i)] | value->data[size_t(2 * i + 1)] << 8));
    QStringList items = text.split(QChar(0));
    // The items "a" and "b" are stored as a, NUL, b, NUL, NUL and split into "a", "b" and two
    // empty texts, which go here. An empty item between others stays.
    while (!items.isEmpty() && items.constLast().isEmpty())
        items.removeLast();
    return items;
}

QString TSafeRegistry::ReadExpandedString(const QString& name, const QString& defaultValue) const {
    if (!m_key)
        return {};
    const auto value = m_key->readValue(view(name));
    // Only this type is expanded: a REG_SZ with percent signs comes back as written, through
    // ReadString, which also settles the missing and mistyped cases.
    if (value && value->type == platform::REG_TYPE_EXPAND_SZ)
        return QString::fromStdU16String(platform::expandEnvironmentStrings(value->text));
    return ReadString(name, defaultValue);
}

std::optional<QByteArray> TSafeRegistry::ReadBinary(const QString& name) const {
    if (!m_key)
        return std::nullopt;
    const auto value = m_key->readValue(view(name));
    if (!value || value->type != platform::REG_TYPE_BINARY)
        return std::nullopt;
    // The bytes are copied, so the result outlives the value read. A binary value of no bytes
    // gives an empty array, which differs from nothing at all.
    return QByteArray(reinterpret_cast<const char*>(value->data.data()), qsizetype(value->data.size()));
}

bool TSafeRegistry::WriteString(const QString& name, const QString& value) {
    return m_key && m_key->writeString(view(name), view(value));
}

bool TSafeRegistry::WriteInteger(const QString& name, int value) {
    return m_key && m_key->writeDWord(view(name), static_cast<std::uint32_t>(value));
}

bool TSafeRegistry::WriteBool(const QString& name, bool value) {
    return WriteInteger(name, value ? 1 : 0);
}

bool TSafeRegistry::WriteBinary(const QString& name, const QByteArray& value) {
    return m_key && m_key->writeBinary(view(name), std::vector<std::uint8_t>(value.begin(), value.end()));
}

} // namespace quorvel
