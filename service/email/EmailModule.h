#pragma once
// TdmEmail: the service's email module. Each operation reads one email queue,
// runs an email processor over it, has the entries the processor is done with
// marked for deletion, and keeps the batch's outcome in ProcessingSuccessful.
#include "ChannelModule.h"
#include "DataModuleMain.h"

struct TQueueTexts;

class TdmEmail : public TChannelModule {
public:
    explicit TdmEmail(TdmMain& dataModule) : FDataModule(dataModule) {}

    void ProcessPhoneEmails();
    void ProcessTextEmails();

    void ProcessPhoneMessages() override { ProcessPhoneEmails(); }
    void ProcessTextMessages() override { ProcessTextEmails(); }

private:
    template <class TProcessor>
    void ProcessQueue(const TQueueTexts& texts);

    TdmMain& FDataModule;
};
