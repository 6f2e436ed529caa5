/*
 * Keeps the running cycle's ledger in a file-wide pointer, so that code without access to the
 * cycle object can reach it and can halt delivery. The constructor installs the ledger and the
 * destructor puts the previous one back.
 */
#include "service/CycleLedger.h"

namespace {

// Set and read on the cycle's own thread only.
TDeliveryLedger* gCurrent = nullptr;
bool gHalted = false;

}  // namespace

bool MarkEntries(TdmMain& dataModule, int channel, const TMessageList& ids)
{
    switch (channel) {
    case kLedgerEmail: return dataModule.MarkEmailMessagesForDeletion(ids);
    case kLedgerSMS: return dataModule.MarkSMSMessagesForDeletion(ids);
    case kLedgerPushover: return dataModule.MarkPushoverMessagesForDeletion(ids);
    default: return false;
    }
}

void TCycleLedger::HaltDelivery()
{
    if (gCurrent)
        gHalted = true;
}

bool TCycleLedger::DeliveryHalted() { return gHalted; }

TCycleLedger::TCycleLedger(const std::string& path)
    : FLedger(std::make_unique<TDeliveryLedger>(path)), FPrevious(gCurrent)
{
    // Reached only when the ledger opened; if that throws, the earlier current ledger stays.
    gCurrent = FLedger.get();
    gHalted = false;
}

TCycleLedger::~TCycleLedger()
{
    gCurrent = FPrevious;
    gHalted = false;
}

TDeliveryLedger* TCycleLedger::Current() { return gCurrent; }
