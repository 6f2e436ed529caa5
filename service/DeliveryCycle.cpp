#include "service/DeliveryCycle.h"

#include <map>
#include <string>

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

TDeliveryCycle::~TDeliveryCycle() = default;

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
        bool taken = false;
        switch (channel) {
        case TDeliveryChannel::Email: taken = FDataModule->MarkEmailMessagesForDeletion(decimal); break;
        case TDeliveryChannel::SMS: taken = FDataModule->MarkSMSMessagesForDeletion(decimal); break;
        case TDeliveryChannel::Pushover: taken = FDataModule->MarkPushoverMessagesForDeletion(decimal); break;
        }
        if (!taken)
            return false;
    }
    std::vector<TLedgerKey> keys;
    for (int64_t id : ids)
        keys.emplace_back(channel, id);
    FLedger->MarkReached(keys);
    return true;
}

bool TDeliveryCycle::MarkOwedEntries()
{
    std::map<TDeliveryChannel, std::vector<int64_t>> owed;
    for (const TLedgerKey& key : FLedger->MarksOwed())
        owed[key.first].push_back(key.second);
    for (const auto& [channel, ids] : owed) {
        if (!MarkEntriesDone(channel, ids)) {
            LogEntry("Delivered entries could not be marked; nothing more is sent until they are.");
            return false;
        }
    }
    return true;
}

bool TDeliveryCycle::EntryDone(TDeliveryChannel channel, int64_t autoForwardID)
{
    if (!FWaiting.IDs.empty() && FWaiting.Channel != channel && !FlushMarks())
        return false;
    if (FWaiting.IDs.empty()) {
        FWaiting.Channel = channel;
        FWaiting.Oldest = std::chrono::steady_clock::now();
    }
    FWaiting.IDs.push_back(autoForwardID);
    // A session that is gone took the queue's lock with it: another service
    // may take the queue now, so the marks are tried at once (their failure
    // is logged) and nothing more goes out.
    if (FWaiting.IDs.size() >= kMarkGroupSize ||
        std::chrono::steady_clock::now() - FWaiting.Oldest >= kLongestMarkWait || !SessionAlive())
        return FlushMarks();
    return !FMarkRefused;
}

bool TDeliveryCycle::FlushMarks()
{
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
