#pragma once
// The Pushover provider: one object per batch renders every queued row of the
// batch through the Pushover template and pushes it with our push client.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BwActivityLogs.h"
#include "DataModuleMain.h"
#include "DataSet.h"
#include "MessageRecords.h"
#include "PushoverClient.h"
#include "TemplateSubstitution.h"

using TStrings = std::vector<std::string>;

class TPushoverProvider {
public:
    TPushoverProvider();
    virtual ~TPushoverProvider() = default;
    TPushoverProvider(const TPushoverProvider&) = delete;
    TPushoverProvider& operator=(const TPushoverProvider&) = delete;

    // Set by the Pushover module before the batch.
    std::string ApplicationKey;
    std::string UserKey;
    std::string TemplateFilename;
    bool DetailedLog = false;
    bool LogActive = false;
    bool LogSMSRequests = false;
    std::string MessageSubject;
    int32_t MessageSubjectFormat = 0;
    int32_t MessageSubjectField = 0;
    TDataSet* DataSource = nullptr;  // the open queue rows of the batch
    TdmMain* DataModule = nullptr;

    std::string LabelCameToSeeYou;
    std::string LabelMessageTitle;
    std::string LabelNoActionReq;
    std::string LabelPhoned;
    std::string LabelPleasePhone;
    std::string LabelReturnedCall;
    std::string LabelWantsToSeeYou;
    std::string LabelWillBeInAt;
    std::string LabelWillDropBy;
    std::string LabelWillPhoneAgain;

    // The AutoForwardIDs this batch is done with, each once: the delivered
    // entries and those that have no devices (they can never be sent).
    const TMessageList& MessageList() const { return FMessageList; }
    // Told each of those IDs as soon as the entry is done with, before the
    // next row goes out, so that a crash later in the batch cannot send it again.
    std::function<void(const std::string& AutoForwardID)> OnEntryDone;
    // True when the batch ran and no entry in it failed.
    bool ProcessingSuccessful() const { return FProcessingSuccessful; }

    // True when the template file can be used; logs E700/E701 otherwise.
    bool ParameterCheck();

    // The batch over DataSource, from its current row.
    void ProcessPhoneMessages();
    void ProcessTextMessages();

    // Push one message; true when it was delivered. A phone message goes to
    // each device on its own and counts as delivered when one device took
    // it; a text message goes once to all devices. Throw when the template
    // cannot be read.
    virtual bool SendPhoneMessage(const TPhoneMessageData& Data, const TStrings& Devices);
    virtual bool SendTextMessage(const TTextMessageData& Data, const TStrings& Devices);

    void FillPhoneTemplate(const TPhoneMessageData& Data, TTemplateLines& Lines) const;
    void FillTextTemplate(const TTextMessageData& Data, TTemplateLines& Lines) const;

    // The push client (tests point it at a local server).
    TPushoverClient& Pushover() { return FPushover; }

private:
    template <class TRecord>
    void RunBatch(TRecord (*readRecord)(const TDataSet&),
                  bool (TPushoverProvider::*send)(const TRecord&, const TStrings&), const std::string& noDevicesLine,
                  const std::string& errorPrefix);
    // Pushes one notification; true when accepted. Logs a refusal and a failure.
    bool Push(const std::string& Title, const std::string& Text, const std::string& Device, bool logRefusalAsError);
    void EntryDone(int32_t AutoForwardID);

    TPushoverClient FPushover;
    std::string FApplicationDataFolder;
    TActivityLog FActivityLog;  // processor log
    TMessageList FMessageList;
    std::string FMobileDevices;  // the devices of the text message being sent, each followed by CR LF
    bool FProcessingSuccessful = false;
    bool FErrorsFound = false;  // an entry of this batch failed
};
