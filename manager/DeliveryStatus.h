#pragma once
// What the service's delivery ledger (Deliveries.db in the data folder) says
// about the queue's entries, as the queue view shows it, and the release of
// held recipients. A missing ledger means nothing has been tried yet.
#include <QString>

#include <map>
#include <vector>

#include "common/DeliveryLedger.h"

namespace manager {

// The ledger's key for a queue entry: its channel code from the "Method" text
// ("Email" 0, "SMS" 1, "Pushover" 4) and its AutoForwardID.
TLedgerKey LedgerKey(const QString& sendMethod, int32_t autoForwardID);

// "Queued", "Retrying at 14:05 (3 attempts): <last answer>", "Held: <reason>"
// or "Delivered to 2 of 3".
QString StatusText(const TLedgerEntryState* state);

class TDeliveryStatus {
public:
    // dataFolder: where Deliveries.db lives.
    explicit TDeliveryStatus(QString dataFolder) : FDataFolder(std::move(dataFolder)) {}

    // The state of every entry the ledger knows. Throws EDeliveryLedgerError
    // when the ledger exists but cannot be read.
    std::map<TLedgerKey, TLedgerEntryState> EntryStates() const;
    // Releases the held recipients of these entries (empty: of all) and
    // clears their back-off; how many recipients were released.
    int ReleaseHeld(const std::vector<TLedgerKey>& entries) const;

private:
    QString LedgerPath() const;
    QString FDataFolder;
};

}  // namespace manager
