// The SMS channel of the processing cycle: for each queue (phone messages,
// then text messages) it picks the gateway provider named in the settings,
// lets it send the queued rows, and has the entries it is done with marked.
#include <memory>

#include "BwSMSMessages.h"
#include "ChannelModules.h"
#include "Globals.h"
#include "QueueBatch.h"
#include "ServiceLog.h"

namespace {

const TQueueBatchKind kPhoneBatch = {
    "GetAutoForwardSMSPhoneMessages",
    " phone messages to process via SMS.",
    "Processing SMS phone messages...",
    "Finished processing SMS phone messages.",
    false,
    true,
    "ERROR (E400): ",
    "ERROR (E401): There is some data corruption in your Quorvel database.  Please repair it.",
    "ERROR (E402): An error occurred: ",
    "ERROR (E403): ",
};

const TQueueBatchKind kTextBatch = {
    "GetAutoForwardSMSTextMessages",
    " text messages to process via SMS.",
    "Processing SMS text messages...",
    "Finished processing SMS text messages.",
    true,
    false,
    "ERROR (E404): ",
    "ERROR (E405): There is some data corruption in your Quorvel database.  Please repair it.",
    "ERROR (E406): An error occurred: ",
    "ERROR (E407): ",
};

class ESMSProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TdmSMS : public TChannelModule {
public:
    explicit TdmSMS(TdmMain& dataModule) : FDataModule(dataModule) {}

    void ProcessPhoneMessages() override { ProcessSMSPhoneMessages(); }
    void ProcessTextMessages() override { ProcessSMSTextMessages(); }

    void ProcessSMSPhoneMessages() { ProcessBatch(kPhoneBatch); }
    void ProcessSMSTextMessages() { ProcessBatch(kTextBatch); }

private:
    std::unique_ptr<TBaseSMSProvider> CreateProvider() const;
    void ProcessBatch(const TQueueBatchKind& kind);
    void RunProvider(const TQueueBatchKind& kind, TBaseSMSProvider& provider, TDataSet& rows);

    TdmMain& FDataModule;
};

// The provider the settings name (exact spelling; "Clickatel" is accepted too).
std::unique_ptr<TBaseSMSProvider> TdmSMS::CreateProvider() const
{
    const std::string& name = Global.SMSSettings.Provider;
    std::unique_ptr<TBaseSMSProvider> provider;
    if (name == "Clickatell" || name == "Clickatel")
        provider = std::make_unique<TClickatell>();
    else if (name == "SMS Global")
        provider = std::make_unique<TSMSGlobal>();
    else
        throw ESMSProviderError("The SMS provider \"" + name + "\" is not supported; no SMS messages were sent.");
    provider->AccountUsername = Global.SMSSettings.Username;
    provider->AccountUserPassword = Global.SMSSettings.Password;
    provider->SenderID = Global.SMSSettings.SenderID;
    provider->APIID = Global.SMSSettings.HTTPAPIID;
    provider->GatewayURL = Global.SMSSettings.GatewayURL;
    provider->LogActive = true;
    return provider;
}

void TdmSMS::ProcessBatch(const TQueueBatchKind& kind)
{
    ProcessQueueBatch(FDataModule, kind, [this, &kind]() -> TQueueBatchDelivery {
        std::shared_ptr<TBaseSMSProvider> provider = CreateProvider();
        return [this, &kind, provider](TDataSet& rows) { RunProvider(kind, *provider, rows); };
    });
}

void TdmSMS::RunProvider(const TQueueBatchKind& kind, TBaseSMSProvider& provider, TDataSet& rows)
{
    provider.DetailedLog = Global.DetailedLog;
    provider.LogSMSRequests = Global.LogSMSRequests;
    provider.TemplateFilename = kind.PhoneMessages ? Global.SMSPhoneMessageTemplate : Global.SMSTextMessageTemplate;
    if (!provider.ParameterCheck())
        return;
    // Each entry the provider is done with is marked at once, whatever happens
    // to the others (failed ones stay for the next cycle): a crash later in the
    // batch sends again only the message that was under way.
    provider.TakeBatch(kind.PhoneMessages, rows, FDataModule,
                       [this](const std::string& id) { FDataModule.MarkSMSMessagesForDeletion({id}); });
    if (kind.PhoneMessages)
        provider.ProcessSMSPhoneMessages();
    else
        provider.ProcessSMSTextMessages();
    ProcessingSuccessful = provider.ProcessingSuccessful();
}

}  // namespace

std::unique_ptr<TChannelModule> CreateSMSModule(TdmMain& dataModule) { return std::make_unique<TdmSMS>(dataModule); }
