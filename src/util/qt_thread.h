#pragma once

#include <functional>
#include <memory>

class QThread;

namespace quorvel {

// A thread for code that calls Qt, started and ended as a std::thread is (join before it goes). Qt starts
// it, not the C++ library: with mingw-w64's winpthreads, a std::thread frees its emulated thread-local
// storage before the DLLs' thread-local destructors run, and Qt keeps such variables (a regular
// expression's JIT stack, for one); the end of such a thread read freed memory and crashed the program.
class QtThread {
public:
    QtThread();
    explicit QtThread(std::function<void()> body);
    // Joins a thread not yet joined: its body must be on its way to the end.
    ~QtThread();
    QtThread(QtThread&&) noexcept;
    // Only onto a thread already joined (or none), as with std::thread.
    QtThread& operator=(QtThread&&) noexcept;

    bool joinable() const { return m_thread != nullptr; }
    void join();

private:
    std::unique_ptr<QThread> m_thread;
};

} // namespace quorvel
