#pragma once
// The marks of one batch. An entry every recipient has is recorded in the
// delivery ledger at once; the database hears of it a little later, in a
// group: one call for up to kGroupSize entries, or for what waited
// kLongestWait, and the rest when the batch ends. Before each call the ledger
// is synced to the disk, so the database never knows of a delivery the ledger
// could lose. The next message thus never waits for a database round trip,
// and a mark that is lost on the way (the server went away) is owed: the
// ledger knows the entry is complete and the next cycle marks it first.
#include <chrono>
#include <string>
#include <vector>

#include "service/DataModuleMain.h"
#include "common/DeliveryLedger.h"

// Marks the entries of `channel` now: the cycle's ledger (when one runs) is
// synced first and told afterwards which marks the database took. True when
// the database took them.
bool MarkDeliveredEntries(TdmMain& dataModule, int channel, const TMessageList& ids);

class TMarkQueue {
public:
    static constexpr std::size_t kGroupSize = 50;
    static constexpr std::chrono::milliseconds kLongestWait{1000};

    // Marks entries of `channel` (kLedgerEmail, ...) through dataModule; the
    // ledger that learns of the marks reached is the cycle's, when one runs.
    TMarkQueue(TdmMain& dataModule, int channel);

    // The entry waits for its group. False once the database did not take a
    // group or the session is gone: nothing more is then sent.
    bool Add(const std::string& id);
    // Sends what waits; false when the database did not take it (now or earlier).
    bool Flush();

private:
    TdmMain& FDataModule;
    int FChannel;
    TMessageList FWaiting;
    std::chrono::steady_clock::time_point FOldest;
    bool FFailed = false;
};
