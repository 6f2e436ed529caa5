// The SMS channel of the processing cycle: for each queue (phone messages,
// then text messages) it picks the gateway provider named in the settings,
// lets it send the queued rows, and has the entries it is done with marked.
#include <memory>

#include "BwSMSMessages.h"
#include "ChannelModules.h"
#include "Globals.h"
#include "ServiceLog.h"

namespace {

// What differs between the phone batch and the text batch.
struct TSMSBatchKind {
    const char* Procedure;
    const char* CountText;  // after "There are " + count
    const char* StartLine;
    const char* FinishLine;
    bool FinishAfterGuard;  // the finishing line follows a batch error too
    bool PhoneMessages;
    const char* BatchError;
    const char* CorruptionError;
    const char* DatabaseError;
    const char* OtherError;
};

const TSMSBatchKind kPhoneBatch = {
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

const TSMSBatchKind kTextBatch = {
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
    void ProcessBatch(const TSMSBatchKind& kind);
    void RunProvider(const TSMSBatchKind& kind, TBaseSMSProvider& provider, TDataSet& rows);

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

void TdmSMS::ProcessBatch(const TSMSBatchKind& kind)
{
    try {
        std::unique_ptr<TBaseSMSProvider> provider = CreateProvider();
        TDataSet rows = FDataModule.OpenQueue(kind.Procedure);
        const int count = rows.RecordCount();
        if (count == 1)
            LogEntry("There is 1 message to process.");
        else
            LogEntry("There are " + std::to_string(count) + kind.CountText);
        if (count > 0) {
            try {
                RunProvider(kind, *provider, rows);
                if (!kind.FinishAfterGuard)
                    LogEntry(kind.FinishLine);
            } catch (const std::exception& e) {
                LogEntry(kind.BatchError + std::string(e.what()));
            }
            if (kind.FinishAfterGuard)
                LogEntry(kind.FinishLine);
        }
    } catch (const EDatabaseError& e) {
        LogEntry(e.ErrorCode == 601 ? std::string(kind.CorruptionError) : kind.DatabaseError + std::string(e.what()));
    } catch (const std::exception& e) {
        LogEntry(kind.OtherError + std::string(e.what()));
    }
}

void TdmSMS::RunProvider(const TSMSBatchKind& kind, TBaseSMSProvider& provider, TDataSet& rows)
{
    LogEntry(kind.StartLine);
    provider.DetailedLog = Global.DetailedLog;
    provider.LogSMSRequests = Global.LogSMSRequests;
    provider.TemplateFilename = kind.PhoneMessages ? Global.SMSPhoneMessageTemplate : Global.SMSTextMessageTemplate;
    if (!provider.ParameterCheck())
        return;
    provider.MessageSubject = Global.EmailSubject;
    provider.MessageSubjectFormat = Global.EmailSubjectFormat;
    provider.MessageSubjectField = Global.EmailSubjectField;
    if (kind.PhoneMessages) {
        const TMessageLabels& labels = Global.MessageLabels;
        provider.LabelMessageTitle = labels.MessageTitle;
        provider.LabelCameToSeeYou = labels.CameToSeeYou;
        provider.LabelNoActionReq = labels.NoActionReq;
        provider.LabelPhoned = labels.Phoned;
        provider.LabelPleasePhone = labels.PleasePhone;
        provider.LabelReturnedCall = labels.ReturnedCall;
        provider.LabelWantsToSeeYou = labels.WantsToSeeYou;
        provider.LabelWillBeInAt = labels.WillBeInAt;
        provider.LabelWillDropBy = labels.WillDropBy;
        provider.LabelWillPhoneAgain = labels.WillPhoneAgain;
    }
    provider.DataSource = &rows;
    provider.DataModule = &FDataModule;
    // Each entry the provider is done with is marked at once, whatever happens
    // to the others (failed ones stay for the next cycle): a crash later in the
    // batch sends again only the message that was under way.
    provider.OnEntryDone = [this](const std::string& id) { FDataModule.MarkSMSMessagesForDeletion({id}); };
    if (kind.PhoneMessages)
        provider.ProcessSMSPhoneMessages();
    else
        provider.ProcessSMSTextMessages();
    ProcessingSuccessful = provider.ProcessingSuccessful();
}

}  // namespace

std::unique_ptr<TChannelModule> CreateSMSModule(TdmMain& dataModule) { return std::make_unique<TdmSMS>(dataModule); }
