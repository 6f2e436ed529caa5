// The Pushover channel of the processing cycle: for each queue (phone
// messages, then text messages) a Pushover provider pushes the queued rows,
// and the entries it is done with are marked.
#include <memory>

#include "BwPushoverMessages.h"
#include "ChannelModules.h"
#include "Globals.h"
#include "QueueBatch.h"
#include "ServiceLog.h"

namespace {

const TQueueBatchKind kPhoneBatch = {
    "GetAutoForwardPushoverPhoneMessages",
    " phone messages to process via Pushover.",
    "Processing Pushover phone messages...",
    "Finished processing Pushover phone messages.",
    false,
    true,
    "ERROR (E500): ",
    "ERROR (E501): There is some data corruption in your Quorvel database.  Please repair it.",
    "ERROR (E502): An error occurred: ",
    "ERROR (E503): ",
};

const TQueueBatchKind kTextBatch = {
    "GetAutoForwardPushoverTextMessages",
    " text messages to process via Pushover.",
    "Processing Pushover text messages...",
    "Finished processing Pushover text messages.",
    true,
    false,
    "ERROR (E504): ",
    "ERROR (E505): There is some data corruption in your Quorvel database.  Please repair it.",
    "ERROR (E506): An error occurred: ",
    "ERROR (E507): ",
};

class TdmPushover : public TChannelModule {
public:
    explicit TdmPushover(TdmMain& dataModule) : FDataModule(dataModule) {}

    void ProcessPhoneMessages() override { ProcessPushoverPhoneMessages(); }
    void ProcessTextMessages() override { ProcessPushoverTextMessages(); }

    void ProcessPushoverPhoneMessages() { ProcessBatch(kPhoneBatch); }
    void ProcessPushoverTextMessages() { ProcessBatch(kTextBatch); }

private:
    void ProcessBatch(const TQueueBatchKind& kind);
    void RunProvider(const TQueueBatchKind& kind, TPushoverProvider& provider, TDataSet& rows);

    TdmMain& FDataModule;
};

void TdmPushover::ProcessBatch(const TQueueBatchKind& kind)
{
    ProcessQueueBatch(FDataModule, kind, [this, &kind]() -> TQueueBatchDelivery {
        auto provider = std::make_shared<TPushoverProvider>();
        provider->LogActive = true;
        return [this, &kind, provider](TDataSet& rows) { RunProvider(kind, *provider, rows); };
    });
}

void TdmPushover::RunProvider(const TQueueBatchKind& kind, TPushoverProvider& provider, TDataSet& rows)
{
    provider.DetailedLog = Global.DetailedLog;
    provider.LogSMSRequests = Global.LogSMSRequests;
    provider.TemplateFilename =
        kind.PhoneMessages ? Global.PushoverPhoneMessageTemplate : Global.PushoverTextMessageTemplate;
    if (!provider.ParameterCheck())
        return;
    provider.ApplicationKey = Global.PushoverSettings.ApplicationKey;
    provider.UserKey = Global.PushoverSettings.UserKey;
    // Each entry the provider is done with is marked at once, whatever happens
    // to the others (failed ones stay for the next cycle): a crash later in the
    // batch sends again only the message that was under way.
    provider.TakeBatch(kind.PhoneMessages, rows, FDataModule,
                       [this](const std::string& id) { FDataModule.MarkPushoverMessagesForDeletion({id}); });
    if (kind.PhoneMessages)
        provider.ProcessPhoneMessages();
    else
        provider.ProcessTextMessages();
    ProcessingSuccessful = provider.ProcessingSuccessful();
}

}  // namespace

std::unique_ptr<TChannelModule> CreatePushoverModule(TdmMain& dataModule)
{
    return std::make_unique<TdmPushover>(dataModule);
}
