#pragma once

#include <QString>

namespace quorvel {

class TSafeRegistry;

// The "WinePrefix" value of the settings key: the Wine prefix the family's Windows tools live in, when it is
// not the usual one ($WINEPREFIX, ~/.wine); a REG_EXPAND_SZ with its %NAME% references replaced, as "Path"
// has them. Empty when unset.
QString ReadWinePrefixSetting(TSafeRegistry& reg);

} // namespace quorvel
