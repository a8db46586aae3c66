#pragma once

#include <filesystem>
#include <memory>

namespace quorvel::platform {

// Starts Windows programs under Wine. Only systems where Windows programs do not run by themselves have one.
class WineStarter {
public:
    virtual ~WineStarter() = default;
    // Whether `wine` is on the PATH now.
    virtual bool available() const = 0;
    // Starts executable with `wine`, WINEPREFIX=prefix in its environment (an empty prefix leaves Wine its
    // own) and the executable's folder as its working folder, and does not wait for it. False when it could
    // not be started.
    virtual bool start(const std::filesystem::path& prefix, const std::filesystem::path& executable) = 0;
};

// Null on Windows.
std::unique_ptr<WineStarter> createWineStarter();

} // namespace quorvel::platform
