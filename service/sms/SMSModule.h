#pragma once
// TdmSMS: the service's SMS module. Each operation runs one SMS queue through
// the batch runner with the gateway provider that the settings name.
#include "service/ChannelBatches.h"
#include "service/DataModuleMain.h"

class TdmSMS : public TBatchChannelModule {
public:
    explicit TdmSMS(TdmMain& dataModule);

    TTestMessageReport SendTestMessage(const std::string& recipient) override;

    // The module's operations on their own, outside a processing cycle.
    void ProcessSMSPhoneMessages() { ProcessPhoneMessages(); }
    void ProcessSMSTextMessages() { ProcessTextMessages(); }
};
