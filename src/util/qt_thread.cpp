/*
 * Wraps a QThread so that owning the pointer means having a thread still to be joined; join and a
 * move away both empty it.
 */
#include "qt_thread.h"

#include <QThread>

#include <cstdlib>

namespace quorvel {

QtThread::QtThread() = default;

QtThread::QtThread(std::function<void()> body)
    : m_thread(QThread::create(std::move(body))) {
    m_thread->start();
}

QtThread::~QtThread() {
    if (joinable())
        join();
}

QtThread::QtThread(QtThread&&) noexcept = default;

QtThread& QtThread::operator=(QtThread&& other) noexcept {
    if (joinable())
        std::abort(); // a running thread would be lost, as std::thread terminates
    m_thread = std::move(other.m_thread);
    return *this;
}

void QtThread::join() {
    // The wait must come first: destroying a QThread that still runs is a fatal error. The caller
    // must make sure there is a thread, as the pointer is not tested.
    m_thread->wait();
    m_thread.reset();
}

} // namespace quorvel
