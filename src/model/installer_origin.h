#pragma once

#include <QString>

#include <cstdint>

namespace quorvel {

// Where a module's installer address and digest came from. With a list key set, only those of the last
// signed list are trusted: an address an unsigned list gave before the key was set must not outlive it.
struct InstallerOrigin {
    enum Kind {
        Catalogue,    // the built-in catalogue: no address at all
        UnsignedList, // a list taken without a signature, or a saved entry that does not say
        SignedList,   // a list verified with a configured key
    };
    Kind kind = Catalogue;
    std::int64_t timestamp = 0; // the signed list's trusted timestamp

    bool operator==(const InstallerOrigin&) const = default;

    // As the settings keep it: "catalogue", "unsigned" or "signed <timestamp>".
    QString toText() const;
    // Text that is none of those reads as an unsigned list: it vouches for nothing.
    static InstallerOrigin fromText(const QString& text);
};

} // namespace quorvel
