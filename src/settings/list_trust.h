#pragma once

#include "model/list_signature.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace quorvel {

class TSafeRegistry;

namespace platform {
class Registry;
}

// The keys configuration lists must be signed with.
struct ListKeys {
    bool configured = false;             // some key is set: lists must be signed, installers need a checksum
    std::vector<MinisignPublicKey> keys; // the keys of that text that could be read; none verifies nothing
    QString unreadable; // why the stored keys could not be read at all (every list is then refused)
};

// $QUORVEL_LIST_PUBLIC_KEY when set (also when empty), else the "ListPublicKey" value of the settings key
// when there is one of any type, else the build's default; each as minisign prints a public key, several one
// per line (a REG_MULTI_SZ: one per item). A setting that holds no readable key is configured with no keys,
// so every list is refused; so is a registry that could not be opened, where a key may be stored unseen.
ListKeys ReadListKeys(TSafeRegistry& reg);
// The build's default: empty unless the build set one.
QString DefaultListPublicKey();

// The timestamp of the last signed list accepted ("ListTimestamp", decimal text); 0 before the first one.
std::int64_t ReadListTimestamp(TSafeRegistry& reg);
// Written at once, not with the settings at the end of the run: a list accepted once stays the oldest
// acceptable one even when this run ends abruptly.
bool WriteListTimestamp(platform::Registry& registry, std::int64_t timestamp);

} // namespace quorvel
