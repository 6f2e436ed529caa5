#pragma once
// TdmPushover: the service's Pushover module. Each operation runs one
// Pushover queue through the batch runner with a Pushover provider.
#include "service/ChannelBatches.h"
#include "service/DataModuleMain.h"

class TdmPushover : public TBatchChannelModule {
public:
    explicit TdmPushover(TdmMain& dataModule);

    TTestMessageReport SendTestMessage(const std::string& recipient) override;

    // The module's operations on their own, outside a processing cycle.
    void ProcessPushoverPhoneMessages() { ProcessPhoneMessages(); }
    void ProcessPushoverTextMessages() { ProcessTextMessages(); }
};
