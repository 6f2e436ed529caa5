// The Pushover channel of the processing cycle: for each queue (phone
// messages, then text messages) a Pushover provider pushes the queued rows,
// and the entries it is done with are marked.
#include <memory>

#include "BwPushoverMessages.h"
#include "ChannelModules.h"
#include "Globals.h"
#include "ServiceLog.h"

namespace {

// What differs between the phone batch and the text batch.
struct TPushoverBatchKind {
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

const TPushoverBatchKind kPhoneBatch = {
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

const TPushoverBatchKind kTextBatch = {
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
    void ProcessBatch(const TPushoverBatchKind& kind);
    void RunProvider(const TPushoverBatchKind& kind, TPushoverProvider& provider, TDataSet& rows);

    TdmMain& FDataModule;
};

void TdmPushover::ProcessBatch(const TPushoverBatchKind& kind)
{
    try {
        auto provider = std::make_unique<TPushoverProvider>();
        provider->LogActive = true;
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

void TdmPushover::RunProvider(const TPushoverBatchKind& kind, TPushoverProvider& provider, TDataSet& rows)
{
    LogEntry(kind.StartLine);
    provider.DetailedLog = Global.DetailedLog;
    provider.LogSMSRequests = Global.LogSMSRequests;
    provider.TemplateFilename =
        kind.PhoneMessages ? Global.PushoverPhoneMessageTemplate : Global.PushoverTextMessageTemplate;
    if (!provider.ParameterCheck())
        return;
    provider.ApplicationKey = Global.PushoverSettings.ApplicationKey;
    provider.UserKey = Global.PushoverSettings.UserKey;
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
    provider.OnEntryDone = [this](const std::string& id) { FDataModule.MarkPushoverMessagesForDeletion({id}); };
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
