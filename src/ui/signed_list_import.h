#pragma once

#include "download/download_completion_host.h"
#include "model/list_signature.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

class Tappbutton;

namespace platform {
class Registry;
}

// Configuration lists that must be signed. With a public key configured, a downloaded list waits for its
// minisign signature and is imported only when one of the keys made it and its trusted timestamp is not
// older than that of the last list accepted; installers are then downloaded only with a checksum from
// the list. Without a key, lists are imported as they come.
class SignedListImport {
public:
    using Import = std::function<ConfigImport(const QStringList& lines)>;

    SignedListImport(platform::Registry& registry, Import import);

    // True when a key is configured: the list is kept until importHeld.
    bool hold(const QByteArray& list);
    // Checks the held list against its signature (empty when there is none) and imports it if it passes.
    SignedListOutcome importHeld(const QByteArray& signature);
    // Why the entry's installer must not be downloaded; empty when it may be.
    QString installerRefusal(const Tappbutton& entry) const;

private:
    bool keyConfigured() const;

    platform::Registry& m_registry;
    Import m_import;
    std::optional<QByteArray> m_held;
    std::vector<MinisignPublicKey> m_keys; // read when the list arrived
};

} // namespace quorvel
