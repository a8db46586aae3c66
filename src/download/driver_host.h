#pragma once

#include <QString>

#include <memory>

namespace quorvel {

class CurlTransfer;

// What a driver (worker_driver.h, event_loop_driver.h) asks of the grabber it runs downloads for. Called on
// the driver's thread, one download at a time.
class DriverHost {
public:
    // Sets the transfer up within the multi handle the driver gave it, unless error already says why it
    // cannot be, and queues the connecting notification or the reason; whether the transfer can go on.
    virtual bool begin(CurlTransfer& transfer, const QString& error) = 0;
    // Hands the notifications held so far to the owner's thread, in order.
    virtual void post() = 0;
    // Ends the download: its body handed over or dropped, its end notification queued.
    virtual void finish(const std::shared_ptr<CurlTransfer>& transfer) = 0;

protected:
    ~DriverHost() = default;
};

} // namespace quorvel
