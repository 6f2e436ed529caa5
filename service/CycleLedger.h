#pragma once
// The delivery ledger of the running cycle. The cycle opens it before any
// channel runs and closes it at the end; the batch runner and the providers
// record into it. A batch that runs outside a cycle (a processor on its own)
// gets a ledger of its own in memory, so it behaves the same within itself.
#include <memory>
#include <string>

#include "service/DataModuleMain.h"
#include "common/DeliveryLedger.h"

// Marks entries of one channel (a queue message type code) for deletion;
// true when the database took the mark.
bool MarkEntries(TdmMain& dataModule, int channel, const TMessageList& ids);

class TCycleLedger {
public:
    // Opens the ledger file; Current() returns it until this object ends.
    // Throws EDeliveryLedgerError.
    explicit TCycleLedger(const std::string& path);
    ~TCycleLedger();
    TCycleLedger(const TCycleLedger&) = delete;
    TCycleLedger& operator=(const TCycleLedger&) = delete;

    TDeliveryLedger& Ledger() { return *FLedger; }

    // The ledger of the running cycle; nothing outside a cycle.
    static TDeliveryLedger* Current();

    // A delivered entry could not be marked (the database went away, and with
    // its session the queue's lock): nothing more goes out in this cycle.
    // Outside a cycle this does nothing (the batch stops by itself).
    static void HaltDelivery();
    static bool DeliveryHalted();

private:
    std::unique_ptr<TDeliveryLedger> FLedger;
    TDeliveryLedger* FPrevious;
};
