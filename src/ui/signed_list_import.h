#pragma once

#include "download/download_completion_host.h"
#include "model/installer_origin.h"
#include "model/list_signature.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

class ModuleRecord;

namespace platform {
class Registry;
}

// Configuration lists that must be signed. With a public key configured, a downloaded list waits for its
// minisign signature and is imported only when one of the keys made it and its trusted timestamp is not
// older than that of the last list accepted; installers are then downloaded only with a checksum from
// the list. Without a key, lists are imported as they come.
class SignedListImport {
public:
    using Import = std::function<ConfigImport(const QStringList& lines, const InstallerOrigin& origin)>;

    SignedListImport(platform::Registry& registry, Import import);

    // True when a key is configured: the list is kept until importHeld.
    bool hold(const QByteArray& list);
    // Checks the held list against its signature (empty when there is none) and imports it if it passes.
    SignedListOutcome importHeld(const QByteArray& signature);
    // Why the entry's installer must not be downloaded; empty when it may be.
    QString installerRefusal(const ModuleRecord& entry) const;
    // Why the entry, which has an address, is not offered an installer at all: with a key, only addresses
    // from the last signed list are. Empty when it is offered.
    QString installerWithheld(const ModuleRecord& entry) const;
    // Some key is set (also one that cannot be read): lists, installers and pictures must be vouched for.
    bool keyConfigured() const;

private:
    // The timestamp of the newest list accepted, in this run or stored by an earlier one.
    std::int64_t newestAccepted() const;

    platform::Registry& m_registry;
    Import m_import;
    std::optional<QByteArray> m_held;
    std::vector<MinisignPublicKey> m_keys; // read when the list arrived
    QString m_keysUnreadable;              // why they could not be read then
    std::int64_t m_accepted = 0;           // the timestamp of the last list accepted in this run
};

} // namespace quorvel
