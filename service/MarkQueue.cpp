#include "service/MarkQueue.h"

#include "service/CycleLedger.h"

bool MarkDeliveredEntries(TdmMain& dataModule, int channel, const TMessageList& ids)
{
    TDeliveryLedger* ledger = TCycleLedger::Current();
    if (ledger)
        ledger->Sync();
    if (!MarkEntries(dataModule, channel, ids))
        return false;
    if (ledger) {
        std::vector<TLedgerKey> keys;
        for (const auto& id : ids)
            keys.emplace_back(channel, std::stoll(id));
        ledger->MarkReached(keys);
    }
    return true;
}

TMarkQueue::TMarkQueue(TdmMain& dataModule, int channel) : FDataModule(dataModule), FChannel(channel) {}

bool TMarkQueue::Add(const std::string& id)
{
    if (FWaiting.empty())
        FOldest = std::chrono::steady_clock::now();
    FWaiting.push_back(id);
    // A session that is gone took the queue's lock with it: another service
    // may take the queue now, so the marks are tried at once (their failure
    // is logged) and nothing more goes out.
    if (FWaiting.size() >= kGroupSize || std::chrono::steady_clock::now() - FOldest >= kLongestWait ||
        !FDataModule.SessionAlive())
        return Flush();
    return !FFailed;
}

bool TMarkQueue::Flush()
{
    if (FWaiting.empty() || FFailed) {
        FWaiting.clear();  // owed: the ledger knows these entries are complete
        return !FFailed;
    }
    const TMessageList ids = std::move(FWaiting);
    FWaiting.clear();
    if (MarkDeliveredEntries(FDataModule, FChannel, ids))
        return true;
    FFailed = true;
    TCycleLedger::HaltDelivery();
    return false;
}
