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
// the database never knows of a delivery the ledger could lose. The call is
// sent without waiting for its answer: delivery goes on while the database
// works, the answer is looked for (without waiting) before each request and
// collected before the next group is sent, when the batch ends (FlushMarks)
// and before the session does anything else; a refusal halts the cycle then.
// The next message thus never waits for a database round trip, and a mark
// that is lost on the way (the server went away) is owed: the ledger knows
// the entry is complete, and a later cycle marks it when it meets the row
// again, still queued with the content it was delivered under (nothing else
// is ever marked). A mark waits at most about kLongestMarkWait, also while a
// long entry is under way: the walk asks before each request
// (BeforeRequest), and while a request is under way (between BeginRequest
// and EndRequest, when the walk touches neither the ledger nor the database)
// a helper thread of the cycle collects the answer under way and sends the
// marks that waited their time.
//
// Before each request to a peer the walk also asks whether the database
// session, and with it the queue's lock, is still there: once it is gone
// nothing more goes out. A peer that could not be reached or did not answer
// in time is down for the rest of the cycle: its channel defers the rest
// without a request, the other channels go on.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

    // Asked before each request to a peer: false (after one error line in
    // the cycle) once the database session, and with it the queue's lock, is
    // gone; delivery halts then. Marks that waited their time go first.
    bool BeforeRequest();

    // A request to a peer starts or ends: in between, marks that wait their
    // time are sent by the cycle's helper thread. EndRequest waits for a
    // group under way.
    void BeginRequest();
    void EndRequest();

    // A peer of the channel did not answer: the channel's remaining
    // recipients in this cycle are deferred without a request.
    void SetPeerDown(TDeliveryChannel channel) { FPeersDown.insert(channel); }
    bool PeerDown(TDeliveryChannel channel) const { return FPeersDown.count(channel) > 0; }

    // A batch read its whole queue (phone or text rows of the channel) and
    // found these entries. Once both queues of the channel are read, the
    // ledger learns which of its entries left the queue (QueueRead); an owed
    // mark of one that left is dropped with a line that says so.
    void QueueRead(TDeliveryChannel channel, bool phoneMessages, const std::vector<int64_t>& ids);
    // The channel is done with the entry: its mark waits for its group, which
    // goes at once when the session is gone (another service may take the
    // queue then). False once the database did not take a group: delivery is
    // halted and the marks are owed.
    bool EntryDone(TDeliveryChannel channel, int64_t autoForwardID);
    // Sends the marks waiting and waits for the database's answers; false
    // when the database did not take them (now or earlier).
    bool FlushMarks();

private:
    // The one place entries are marked: the ledger synced to the disk, then
    // the mark sent to the database (the IDs in decimal) without waiting for
    // its answer; CollectMark tells the ledger the marks reached once the
    // database took them. False when the mark could not be sent.
    bool MarkEntriesDone(TDeliveryChannel channel, const std::vector<int64_t>& ids);
    // The answer to the mark under way, when it is in (with wait: once it
    // is). False once the database did not take a mark: delivery is halted
    // and the marks are owed.
    bool CollectMark(bool wait);
    // The answer to the mark under way first, then the marks waiting sent
    // without waiting for theirs; false once a mark was not taken.
    bool SendWaitingMarks();
    bool SessionAlive() const;
    bool MarksWaitedTheirTime() const;
    // One error line, and nothing more goes out in this cycle.
    void SessionLost();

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
    // The mark sent whose answer was not collected yet.
    struct TMarkUnderWay {
        TDeliveryChannel Channel = TDeliveryChannel::Email;
        std::vector<int64_t> IDs;
    };
    std::optional<TMarkUnderWay> FMarkUnderWay;
    bool FMarkRefused = false;  // a group was not taken: the rest is owed
    bool FSessionLost = false;  // the lost session was reported
    std::set<TDeliveryChannel> FPeersDown;
    // Per channel: the entries its queues held, and which queues were read.
    struct TQueueReads {
        std::vector<int64_t> IDs;
        bool Phone = false, Text = false;
    };
    std::map<TDeliveryChannel, TQueueReads> FQueueReads;

    // The helper that marks while a request is under way; it holds FMarkLock
    // while it marks, and the walk holds it outside requests.
    void MarkWhileRequestsRun();
    std::mutex FMarkLock;
    std::condition_variable FMarkWake;
    bool FInRequest = false;
    bool FEnding = false;
    std::thread FMarker;
};
