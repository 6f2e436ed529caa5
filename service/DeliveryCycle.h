#pragma once
// The state of one delivery cycle, handed down to everything that delivers:
// the delivery ledger, whether a stop was asked for or delivery halted, the
// check on the database session, and the marks (those owed from earlier
// cycles and those waiting for their group).
//
// An entry every recipient has is recorded in the ledger at once; the
// database hears of it a little later, in a group: one call for up to
// kMarkGroupSize entries, or for what waited kLongestMarkWait, and the rest
// when the batch ends. Before each call the ledger is synced to the disk, so
// the database never knows of a delivery the ledger could lose. The next
// message thus never waits for a database round trip, and a mark that is lost
// on the way (the server went away) is owed: the ledger knows the entry is
// complete and the next cycle marks it first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/DeliveryLedger.h"
#include "service/DataModuleMain.h"

class TDeliveryCycle {
public:
    static constexpr std::size_t kMarkGroupSize = 50;
    static constexpr std::chrono::milliseconds kLongestMarkWait{1000};

    // A processing cycle: records in ledger, marks through dataModule and
    // sends nothing new once stopRequested is set.
    TDeliveryCycle(TdmMain& dataModule, std::unique_ptr<TDeliveryLedger> ledger,
                   const std::atomic<bool>& stopRequested);
    // A batch run on its own, outside a processing cycle: a ledger in memory
    // that lasts as long as this object, marks through dataModule when one is
    // given (else the entries done are only recorded), never asked to stop.
    explicit TDeliveryCycle(TdmMain* dataModule = nullptr);
    ~TDeliveryCycle();
    TDeliveryCycle(const TDeliveryCycle&) = delete;
    TDeliveryCycle& operator=(const TDeliveryCycle&) = delete;

    TDeliveryLedger& Ledger() { return *FLedger; }

    // A short pass for entries queued since the last look: the entries below
    // id are left to the timer's cycles (0, the default: every entry).
    void OnlyEntriesFrom(int64_t id) { FFirstEntry = id; }
    bool Takes(int64_t autoForwardID) const { return autoForwardID >= FFirstEntry; }

    // Nothing new goes out: a stop came, or delivery halted.
    bool StopBeforeNextMessage() const;
    // A mark was not taken (the database went away, and with its session the
    // queue's lock) or the ledger failed: nothing more goes out in this cycle.
    void HaltDelivery() { FHalted = true; }
    bool DeliveryHalted() const { return FHalted; }

    // Marks the entries that earlier cycles delivered but could not mark.
    // False (after a line in the activity log) when the database still does
    // not take them: then nothing is to be sent in this cycle.
    bool MarkOwedEntries();
    // The channel is done with the entry: its mark waits for its group, which
    // goes at once when the session is gone (another service may take the
    // queue then). False once the database did not take a group: delivery is
    // halted and the marks are owed.
    bool EntryDone(TDeliveryChannel channel, int64_t autoForwardID);
    // Sends the marks waiting; false when the database did not take them
    // (now or earlier).
    bool FlushMarks();

private:
    // The one place entries are marked: the ledger synced to the disk, the
    // database told (the IDs in decimal), the ledger told the marks reached.
    // True when the database took them.
    bool MarkEntriesDone(TDeliveryChannel channel, const std::vector<int64_t>& ids);
    bool SessionAlive() const;

    // The marks waiting for their group: entries of one channel.
    struct TWaitingMarks {
        TDeliveryChannel Channel = TDeliveryChannel::Email;
        std::vector<int64_t> IDs;
        std::chrono::steady_clock::time_point Oldest;
    };

    TdmMain* FDataModule;
    std::unique_ptr<TDeliveryLedger> FLedger;
    const std::atomic<bool>* FStopRequested = nullptr;
    bool FHalted = false;
    int64_t FFirstEntry = 0;
    TWaitingMarks FWaiting;
    bool FMarkRefused = false;  // a group was not taken: the rest is owed
};
