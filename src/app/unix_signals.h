#pragma once

#include <QObject>

class QSocketNotifier;

namespace quorvel {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly end of the event loop, so settings are still saved.
class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit UnixSignalWatcher(QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

signals:
    void terminationRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quorvel
