#pragma once

#include "platform/registry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvel {

// Registry accessor for one operation, rooted at the current user's root. Reads never fail: they give the
// caller's default. One key is open at a time, as with the platform's own accessor.
class TSafeRegistry {
public:
    TSafeRegistry(platform::Registry& registry, platform::RegAccess access);

    bool KeyExists(const QString& key) const;
    // Opens key (relative to the root); with canCreate, missing keys are made. Closes the key open before.
    bool OpenKey(const QString& key, bool canCreate);
    void CloseKey();
    bool HasCurrentKey() const { return m_key != nullptr; }

    // Non-zero integer is true; the default when the value is missing or not a 32-bit integer.
    bool ReadBool(const QString& name, bool defaultValue) const;
    int ReadInteger(const QString& name, int defaultValue) const;
    // The empty text when missing; the default when the value exists but is not text.
    // Both REG_SZ and REG_EXPAND_SZ are text here.
    QString ReadString(const QString& name, const QString& defaultValue) const;
    // The items of a REG_MULTI_SZ, or a REG_SZ or REG_EXPAND_SZ as one item; none for other types.
    QStringList ReadStrings(const QString& name) const;
    // As ReadString, with a REG_EXPAND_SZ's %NAME% references replaced from the environment: for values
    // used as file paths, which installers often write that way.
    QString ReadExpandedString(const QString& name, const QString& defaultValue) const;
    // The bytes of a binary value; nothing when it is missing or of another type.
    std::optional<QByteArray> ReadBinary(const QString& name) const;

    bool WriteString(const QString& name, const QString& value);
    bool WriteInteger(const QString& name, int value);
    bool WriteBool(const QString& name, bool value);
    bool WriteBinary(const QString& name, const QByteArray& value);

    platform::Registry& registry() const { return m_registry; }

private:
    platform::Registry& m_registry;
    platform::RegAccess m_access;
    std::unique_ptr<platform::RegistryKey> m_key;
};

} // namespace quorvel
