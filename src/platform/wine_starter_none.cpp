#include "platform/wine_starter.h"

namespace quorvel::platform {

// Windows runs the family's tools itself.
std::unique_ptr<WineStarter> createWineStarter() {
    return nullptr;
}

} // namespace quorvel::platform
