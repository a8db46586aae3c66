#pragma once

namespace quorvel::test {

// Failures libcurl never shows on request, injected at link time (--wrap) into the real library's calls.
enum class CurlFault { None, HeaderList, MultiAdd };

// Makes the chosen call fail, on any thread, while it lives.
class ScopedCurlFault {
public:
    explicit ScopedCurlFault(CurlFault fault);
    ~ScopedCurlFault();
    ScopedCurlFault(const ScopedCurlFault&) = delete;
    ScopedCurlFault& operator=(const ScopedCurlFault&) = delete;
};

} // namespace quorvel::test
