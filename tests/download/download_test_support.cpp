/*
 * Runs the calling thread's event loop for tests: runUntil() polls a condition from inside a local
 * loop, and IdleHook ties a callback to the signal the event dispatcher sends before it blocks.
 */
#include "download_test_support.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace quorvel::test {

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(5);
    loop.exec();
    // Asked afresh, since the time limit ends the loop too.
    return done();
}

IdleHook::IdleHook(std::function<void()> idle) {
    m_connection = QObject::connect(QAbstractEventDispatcher::instance(qApp->thread()),
                                    &QAbstractEventDispatcher::aboutToBlock, std::move(idle));
}

IdleHook::~IdleHook() {
    QObject::disconnect(m_connection);
}

} // namespace quorvel::test
