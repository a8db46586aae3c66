/*
 * Holds a downloaded list until its signature arrives, then passes it through a chain of checks
 * before importing it. hold() stores the list with the keys of that moment; importHeld() checks
 * signature, timestamp, expiry and age in that order, and the first that fails decides the
 * verdict. An accepted list's timestamp is remembered in memory and in the registry. The installer
 * methods compare entries with that timestamp, so accepting a newer list also withdraws addresses
 * that came from older ones.
 */
#include "signed_list_import.h"

#include "model/config_list.h"
#include "model/module_record.h"
#include "settings/list_trust.h"
#include "util/safe_registry.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace quorvel {

SignedListImport::SignedListImport(platform::Registry& registry, Import import)
    : m_registry(registry)
    , m_import(std::move(import)) {}

bool SignedListImport::keyConfigured() const {
    TSafeRegistry reg(m_registry, platform::RegAccess::Read);
    return ReadListKeys(reg).configured;
}

bool SignedListImport::hold(const QByteArray& list) {
    TSafeRegistry reg(m_registry, platform::RegAccess::Read);
    ListKeys keys = ReadListKeys(reg);
    if (!keys.configured) {
        // Drops a list held earlier, so that a later importHeld cannot import it after the key has
        // been removed.
        m_held.reset();
        return false;
    }
    m_keys = std::move(keys.keys);
    m_keysUnreadable = keys.unreadable;
    m_held = list;
    return true;
}

SignedListOutcome SignedListImport::importHeld(const QByteArray& signature) {
    // The held list is taken out whatever the result: a second call without a new hold() finds
    // nothing and answers NotSigned.
    const std::optional<QByteArray> list = std::exchange(m_held, std::nullopt);
    if (!list)
        return {SignedListVerdict::NotSigned, {}, {}};
    if (!m_keysUnreadable.isEmpty())
        return {SignedListVerdict::NotSigned,
                {},
                QStringLiteral("The key that checks it cannot be read: the settings file cannot be opened "
                               "(%1).")
                    .arg(m_keysUnreadable)};
    const std::optional<QByteArray> comment = verifiedTrustedComment(*list, signature, m_keys);
    // Without a timestamp a replayed old list could not be told from a new one.
    const std::optional<std::int64_t> timestamp = comment ? trustedTimestamp(*comment) : std::nullopt;
    if (!timestamp)
        return {SignedListVerdict::NotSigned, {}, {}};
    // A server frozen in the past (or a kept copy it confirms with 304) must not hold installations back for
    // longer than the publisher allowed.
    const std::optional<std::int64_t> expiry = trustedExpiry(*comment);
    // The expiry second itself is already too late: with an expiry of 1000, a clock at 999 passes
    // and one at 1000 gives Expired.
    if (expiry && QDateTime::currentSecsSinceEpoch() >= *expiry)
        return {SignedListVerdict::Expired, {}, {}};
    // This run's own memory counts too: the stored timestamp may not have been saved.
    if (*timestamp < newestAccepted())
        return {SignedListVerdict::Older, {}, {}};
    // The origin carries the timestamp that installerWithheld later compares with the newest one.
    const ConfigImport imported =
        m_import(decodeConfigurationText(*list), {InstallerOrigin::SignedList, *timestamp});
    if (!imported.accepted)
        return {SignedListVerdict::Rejected, imported, {}};
    // Moved on only after the import was accepted, so a rejected list does not shut out others by
    // its date.
    m_accepted = std::max(m_accepted, *timestamp);
    // The list is genuine either way; unsaved, an older one could be taken once the program starts again.
    if (!WriteListTimestamp(m_registry, *timestamp)) {
        QString why = QString::fromStdU16String(m_registry.lastError());
        if (why.isEmpty())
            why = QStringLiteral("the settings file refused the change");
        return {SignedListVerdict::Imported, imported,
                QStringLiteral("Its date could not be saved, so after a restart an older list could be taken "
                               "again (%1).")
                    .arg(why)};
    }
    return {SignedListVerdict::Imported, imported, {}};
}

std::int64_t SignedListImport::newestAccepted() const {
    TSafeRegistry reg(m_registry, platform::RegAccess::Read);
    // The larger value wins, so a failed save cannot lower the limit during this run.
    return std::max(m_accepted, ReadListTimestamp(reg));
}

QString SignedListImport::installerRefusal(const ModuleRecord& entry) const {
    if (!entry.sha256().isEmpty() || !keyConfigured())
        return {};
    return QStringLiteral(
        "The configuration list gives no checksum for this installer. Nothing was downloaded.");
}

QString SignedListImport::installerWithheld(const ModuleRecord& entry) const {
    if (entry.downloadpath().isEmpty() || !keyConfigured())
        return {};
    const InstallerOrigin& origin = entry.origin();
    // Must be equal, not merely signed: an entry from list 500 is withheld once list 600 has been
    // accepted, until a newer import renews its origin.
    if (origin.kind == InstallerOrigin::SignedList && origin.timestamp == newestAccepted())
        return {};
    return QStringLiteral("No installer is offered: its address is not from the last signed configuration "
                          "list. \"Check for updates\" fetches that list.");
}

} // namespace quorvel
