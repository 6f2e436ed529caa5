#pragma once
// TdmEmail: the service's email module. Each operation runs one email queue
// through the batch runner with an email processor, the entries the processor
// is done with marked for deletion, and keeps the batch's outcome in
// ProcessingSuccessful.
#include "service/ChannelBatches.h"
#include "service/DataModuleMain.h"

class TdmEmail : public TBatchChannelModule {
public:
    explicit TdmEmail(TdmMain& dataModule);

    TTestMessageReport SendTestMessage(const std::string& recipient) override;

    // The module's operations on their own, outside a processing cycle.
    void ProcessPhoneEmails() { ProcessPhoneMessages(); }
    void ProcessTextEmails() { ProcessTextMessages(); }
};
