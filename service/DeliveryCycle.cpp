#include "service/DeliveryCycle.h"

#include <map>
#include <string>

#include "common/WallClock.h"
#include "service/DeliveryOutcomes.h"
#include "service/ServiceLog.h"

TDeliveryCycle::TDeliveryCycle(TdmMain& dataModule, std::unique_ptr<TDeliveryLedger> ledger,
                               const std::atomic<bool>& stopRequested)
    : FDataModule(&dataModule), FLedger(std::move(ledger)), FStopRequested(&stopRequested)
{
}

TDeliveryCycle::TDeliveryCycle(TdmMain* dataModule)
    : FDataModule(dataModule), FLedger(std::make_unique<TDeliveryLedger>(TDeliveryLedger::kInMemory))
{
}

TDeliveryCycle::~TDeliveryCycle()
{
    {
        std::lock_guard lock(FMarkLock);
        FEnding = true;
    }
    FMarkWake.notify_all();
    if (FMarker.joinable())
        FMarker.join();
    // A cycle that ended early (an error) still hears the answer to its last
    // mark, so the session is free for what comes next.
    try {
        CollectMark(true);
    } catch (const std::exception& e) {
        LogError(std::string("ERROR (E901): ") + e.what() + "; nothing more is sent in this cycle.");
    }
}

void TDeliveryCycle::BeginRequest()
{
    std::lock_guard lock(FMarkLock);
    FInRequest = true;
    if ((FWaiting.IDs.empty() && !FMarkUnderWay) || FMarkRefused)
        return;
    if (!FMarker.joinable())
        FMarker = std::thread([this] { MarkWhileRequestsRun(); });
    FMarkWake.notify_all();
}

void TDeliveryCycle::EndRequest()
{
    std::lock_guard lock(FMarkLock);  // a group under way is finished first
    FInRequest = false;
}

void TDeliveryCycle::MarkWhileRequestsRun()
{
    std::unique_lock lock(FMarkLock);
    while (!FEnding) {
        if (!FInRequest || (FWaiting.IDs.empty() && !FMarkUnderWay) || FMarkRefused) {
            FMarkWake.wait(lock);
            continue;
        }
        const auto due = FWaiting.Oldest + kLongestMarkWait;
        const bool marksDue = !FWaiting.IDs.empty() && std::chrono::steady_clock::now() >= due;
        if (!marksDue && !FMarkUnderWay) {
            FMarkWake.wait_until(lock, due);
            continue;
        }
        try {
            // The answer under way is collected while the peer works; the
            // marks that waited their time go, and their answer with them.
            if (marksDue)
                FlushMarks();
            else
                CollectMark(true);
        } catch (const std::exception& e) {
            // The ledger failed: the marks stay owed, nothing more goes out.
            LogError(std::string("ERROR (E901): ") + e.what() + "; nothing more is sent in this cycle.");
            FWaiting.IDs.clear();
            FMarkRefused = true;
            HaltDelivery();
        }
    }
}

bool TDeliveryCycle::StopBeforeNextMessage() const
{
    return FHalted || (FStopRequested && FStopRequested->load());
}

bool TDeliveryCycle::SessionAlive() const { return !FDataModule || FDataModule->SessionAlive(); }

bool TDeliveryCycle::MarkEntriesDone(TDeliveryChannel channel, const std::vector<int64_t>& ids)
{
    FLedger->Sync();
    if (FDataModule) {
        TMessageList decimal;
        for (int64_t id : ids)
            decimal.push_back(std::to_string(id));
        if (!FDataModule->BeginMarkForDeletion(channel, decimal))
            return false;
    }
    FMarkUnderWay = TMarkUnderWay{channel, ids};
    if (!FDataModule)
        return CollectMark(true);
    return true;
}

bool TDeliveryCycle::CollectMark(bool wait)
{
    if (!FMarkUnderWay)
        return !FMarkRefused;
    if (!wait && FDataModule && !FDataModule->MarkAnswered())
        return true;
    const TMarkUnderWay mark = std::move(*FMarkUnderWay);
    FMarkUnderWay.reset();
    if (FDataModule && !FDataModule->FinishMarkForDeletion()) {
        FMarkRefused = true;
        HaltDelivery();
        return false;
    }
    std::vector<TLedgerKey> keys;
    for (int64_t id : mark.IDs)
        keys.emplace_back(mark.Channel, id);
    FLedger->MarkReached(keys);
    return true;
}

bool TDeliveryCycle::MarksWaitedTheirTime() const
{
    return !FWaiting.IDs.empty() && std::chrono::steady_clock::now() - FWaiting.Oldest >= kLongestMarkWait;
}

bool TDeliveryCycle::BeforeRequest()
{
    // A refusal that came in meanwhile halts before this request.
    if (!CollectMark(false))
        return false;
    if (MarksWaitedTheirTime() && !SendWaitingMarks())
        return false;
    if (FHalted)
        return false;
    if (SessionAlive())
        return true;
    SessionLost();
    FlushMarks();  // tried at once (their failure is logged); they stay owed otherwise
    return false;
}

void TDeliveryCycle::SessionLost()
{
    if (!FSessionLost) {
        FSessionLost = true;
        LogError("ERROR (E121): The session with the Quorvel 5 Server was lost, and with it the lock on the message "
                 "queue; nothing more is sent in this cycle.");
    }
    HaltDelivery();
}

void TDeliveryCycle::QueueRead(TDeliveryChannel channel, bool phoneMessages, const std::vector<int64_t>& ids)
{
    TQueueReads& reads = FQueueReads[channel];
    (phoneMessages ? reads.Phone : reads.Text) = true;
    reads.IDs.insert(reads.IDs.end(), ids.begin(), ids.end());
    if (!reads.Phone || !reads.Text)
        return;
    for (const TLedgerKey& key : FLedger->QueueRead(channel, reads.IDs, WallClockTime()))
        LogEntry("AutoForwardID: " + std::to_string(key.second) + " - the " + ChannelName(channel) +
                 " entry left the queue before its mark was made; the mark owed for it is dropped.");
    FQueueReads.erase(channel);
}

bool TDeliveryCycle::EntryDone(TDeliveryChannel channel, int64_t autoForwardID)
{
    if (!FWaiting.IDs.empty() && FWaiting.Channel != channel && !SendWaitingMarks())
        return false;
    if (FWaiting.IDs.empty()) {
        FWaiting.Channel = channel;
        FWaiting.Oldest = std::chrono::steady_clock::now();
    }
    FWaiting.IDs.push_back(autoForwardID);
    // A session that is gone took the queue's lock with it: another service
    // may take the queue now, so the marks are tried at once (their failure
    // is logged) and nothing more goes out.
    if (!SessionAlive()) {
        SessionLost();
        return FlushMarks();
    }
    if (FWaiting.IDs.size() >= kMarkGroupSize || std::chrono::steady_clock::now() - FWaiting.Oldest >= kLongestMarkWait)
        return SendWaitingMarks();
    return !FMarkRefused;
}

bool TDeliveryCycle::FlushMarks()
{
    return SendWaitingMarks() && CollectMark(true);
}

bool TDeliveryCycle::SendWaitingMarks()
{
    CollectMark(true);  // one mark at a time
    if (FWaiting.IDs.empty() || FMarkRefused) {
        FWaiting.IDs.clear();  // owed: the ledger knows these entries are complete
        return !FMarkRefused;
    }
    const std::vector<int64_t> ids = std::move(FWaiting.IDs);
    FWaiting.IDs.clear();
    if (MarkEntriesDone(FWaiting.Channel, ids))
        return true;
    FMarkRefused = true;
    HaltDelivery();
    return false;
}
