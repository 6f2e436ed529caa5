#pragma once
// Watching the message queue between processing cycles: the service hears of
// entries queued since it last looked and delivers them at once, instead of
// waiting for the timer. The data module makes the watch (TdmMain::
// CreateQueueWatch); the service runs it on a thread of its own.
#include <cstdint>
#include <optional>

class TQueueWatch {
public:
    virtual ~TQueueWatch() = default;

    // Blocks until entries were queued since the last call: returns the
    // lowest AutoForwardID that may be new (0: any entry may be). Empty once
    // Stop() was called. Never throws: a lost session is reported (one line)
    // and taken up again by itself.
    virtual std::optional<int64_t> WaitForNewEntries() = 0;
    // Ends a wait, now and later; any thread may call it.
    virtual void Stop() = 0;
};
