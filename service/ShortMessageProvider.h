#pragma once
// What the SMS and Pushover providers share: one object per batch reads
// every queued row of the batch, has the channel send it, and keeps the
// entries it is done with. The channel adds how one message goes out.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/BatchRunner.h"
#include "common/BwActivityLogs.h"
#include "service/DataModuleMain.h"
#include "common/DataSet.h"
#include "common/MessageRecords.h"
#include "common/SettingsRecords.h"
#include "common/TemplateFiles.h"
#include "common/TemplateSubstitution.h"

using TStrings = std::vector<std::string>;

class TShortMessageProvider : public TBatchProcessor {
public:
    TShortMessageProvider();
    virtual ~TShortMessageProvider() = default;
    TShortMessageProvider(const TShortMessageProvider&) = delete;
    TShortMessageProvider& operator=(const TShortMessageProvider&) = delete;

    // Set by the channel module before the batch (and TemplateFilename).
    bool DetailedLog = false;
    bool LogActive = false;
    bool LogSMSRequests = false;
    std::string MessageSubject;
    int32_t MessageSubjectFormat = 0;
    int32_t MessageSubjectField = 0;
    TDataSet* DataSource = nullptr;  // the open queue rows of the batch
    TdmMain* DataModule = nullptr;

    // The captions "<calldetails>" and "<callaction>" choose from.
    TMessageLabels Labels;
    // What every batch takes from Global: the log switches, the subject
    // settings and (for phone messages) the captions.
    void TakeSettings(bool phoneMessages);

    // The batch over rows, from the current one (TBatchProcessor).
    void ProcessRows(bool phoneMessages, TDataSet& rows, TdmMain& dataModule, TEntryDone entryDone) override;

    // The AutoForwardIDs this batch is done with: the delivered entries and
    // those that have no addresses (they can never be sent).
    const TMessageList& MessageList() const { return FMessageList; }
    // Told each of those IDs as soon as the entry is done with, before the
    // next row goes out, so that a crash later in the batch cannot send it again.
    TEntryDone OnEntryDone;
    // True when the batch ran and no entry in it failed.
    bool ProcessingSuccessful() const override { return FProcessingSuccessful; }

    // Send one message to one recipient (a number, a device) and tell how
    // the peer answered. Throw when the message cannot be rendered.
    virtual TAttempt SendPhoneMessage(const TPhoneMessageData& Data, const std::string& Recipient) = 0;
    virtual TAttempt SendTextMessage(const TTextMessageData& Data, const std::string& Recipient) = 0;

    void FillPhoneTemplate(const TPhoneMessageData& Data, TTemplateLines& Lines) const;
    void FillTextTemplate(const TTextMessageData& Data, TTemplateLines& Lines) const;

protected:
    // The batch over DataSource, from its current row, with the channel's
    // lines for a row without addresses and a row that failed.
    void RunBatch(bool phoneMessages);
    virtual std::string NoAddressesLine(bool phoneMessages) const = 0;
    virtual std::string RowErrorPrefix(bool phoneMessages) const = 0;
    // The channel's queue message type code and its name in held lines.
    virtual int LedgerChannel() const = 0;
    virtual const char* ChannelName() const = 0;
    // A failed request: the batch's error prefix and the text, in the
    // processor log and the error log.
    void LogRequestFailure(const std::string& text);

    std::string FApplicationDataFolder;
    std::string FLogDate;       // the date in the names of this batch's log files
    TActivityLog FActivityLog;  // processor log
    TTemplateFile FTemplateFile;  // TemplateFilename's lines, kept between messages

private:
    template <class TRecord>
    TRowSteps Steps(TRecord& record, TRecord (*readRecord)(const TDataSet&),
                    TAttempt (TShortMessageProvider::*send)(const TRecord&, const std::string&));

    TMessageList FMessageList;
    bool FPhoneBatch = false;
    bool FProcessingSuccessful = false;
};
