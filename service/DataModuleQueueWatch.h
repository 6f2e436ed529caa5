#pragma once
// The queue watch on a session of its own to the Quorvel 5 Server (the same
// server and login as the data module's). Where queuing notifies (channel
// orvalet_queue, see server/30-procedures.sql) the watch only listens and
// asks nothing while the queue is quiet; elsewhere it looks at the queue once
// a second with the cheapest call there is ("GetQueueState", else
// "GetQueueCount"). A lost session gives one line when it is lost and one
// when it is back; in between it is tried again with a growing pause.
#include <chrono>
#include <memory>

#include "service/QueueWatch.h"

struct TConnectionParams;

class TDatabaseQueueWatch : public TQueueWatch {
public:
    TDatabaseQueueWatch();
    ~TDatabaseQueueWatch() override;

    std::optional<int64_t> WaitForNewEntries() override;
    void Stop() override;

    // The pause between two looks at a queue that does not notify.
    static constexpr std::chrono::milliseconds kLookInterval{1000};
    // The pauses before connecting again after a lost session: doubled from
    // the first to the last.
    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLastRetry{30000};

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
