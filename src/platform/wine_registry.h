#pragma once

#include "platform/registry.h"
#include "platform/wine_reg_file.h"

#include <memory>

namespace quorvel::platform {

// A Wine registry file seen as a registry, read only: every write, delete and transaction fails. Keys the
// file only implies (parents of the keys it names) exist too. Paths and names compare as in the hive, without
// regard to ASCII letter case; leading and trailing separators are ignored.
std::unique_ptr<Registry> openWineRegistry(WineRegFile file);

} // namespace quorvel::platform
