#pragma once

#include <cstdint>

namespace quorvel {

// What closing the shown main window does; stored as its ordinal.
enum Texitingmode : std::uint8_t { em_dialog, em_exit, em_minimize };

// The answer of the exit-confirmation dialog.
enum TExiting : std::uint8_t { ex_keep, ex_exit };

} // namespace quorvel
