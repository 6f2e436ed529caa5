#pragma once
// What the service's delivery ledger (Deliveries.db in the data folder) says
// about the queue's entries, as the queue view shows it, and the release of
// held recipients. The ledger lives where the service runs: a Manager on
// another computer has none and says that the state is not known there.
#include <QString>

#include <map>
#include <vector>

#include "common/DeliveryLedger.h"

namespace manager {

// The ledger's key for a queue entry: its channel code from the "Method" text
// ("Email" 0, "SMS" 1, "Pushover" 4) and its AutoForwardID.
TLedgerKey LedgerKey(const QString& sendMethod, int32_t autoForwardID);

// The Status column's cell of one entry: one line summing up its recipients
// ("Queued", "Delivered", "Retrying at 14:05: <answer>", "Held: <reason>",
// "2 delivered, 1 retrying at 14:05", "Held: 1 of 3 (1 delivered, 1 retrying
// at 14:05)"), and every recipient's state and last answer for its tooltip.
struct TDeliveryCell {
    QString Summary;
    QString Details;
};

// The cell of an entry the ledger knows; nullptr: nothing tried yet.
TDeliveryCell DeliveryCell(const TLedgerEntryState* state);
// The cell of every entry when the ledger is not on this computer.
TDeliveryCell NotKnownHereCell(const QString& ledgerPath);

class TDeliveryStatus {
public:
    // dataFolder: where Deliveries.db lives.
    explicit TDeliveryStatus(QString dataFolder) : FDataFolder(std::move(dataFolder)) {}

    QString LedgerPath() const;
    // Whether the ledger is on this computer (the service runs here).
    bool LedgerHere() const;
    // The state of every entry the ledger knows (none without a ledger).
    // Throws EDeliveryLedgerError when the ledger exists but cannot be read.
    std::map<TLedgerKey, TLedgerEntryState> EntryStates() const;
    // Releases the held recipients of these entries (empty: of all) and
    // clears their back-off; how many recipients were released (0 without a
    // ledger).
    int ReleaseHeld(const std::vector<TLedgerKey>& entries) const;

private:
    QString FDataFolder;
};

}  // namespace manager
