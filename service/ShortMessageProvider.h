#pragma once
// What the SMS and Pushover providers share: one object per batch reads each
// queued row of the batch into its record and sends it to one recipient at a
// time for the batch runner (BatchProcessor.h). The channel adds how one
// message goes out.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/DataSet.h"
#include "service/MessageRecords.h"
#include "service/InstallationSettings.h"
#include "common/TemplateFiles.h"
#include "common/TemplateSubstitution.h"
#include "service/BatchProcessor.h"
#include "service/DataModuleMain.h"

class TShortMessageProvider : public TBatchProcessor {
public:
    // Set by the channel module before the batch (and TemplateFilename).
    bool DetailedLog = false;
    bool LogActive = false;
    bool LogSMSRequests = false;
    std::string MessageSubject;
    int32_t MessageSubjectFormat = 0;
    int32_t MessageSubjectField = 0;
    TDataSet* DataSource = nullptr;  // the open queue rows of the batch
    TdmMain* DataModule = nullptr;

    // When set, receives each request and its answer as a test message's
    // transcript shows them: the request line, the body and the answer, with
    // every credential masked.
    std::function<void(const std::string&)> Transcript;

    // The captions "<calldetails>" and "<callaction>" choose from.
    TMessageLabels Labels;
    // What every batch takes from Global: the log switches, the subject
    // settings and (for phone messages) the captions.
    void TakeSettings(bool phoneMessages);

    // Send one message to one recipient (a number, a device) and tell how
    // the peer answered. Throw when the message cannot be rendered.
    virtual TAttempt SendPhoneMessage(const TPhoneMessageData& Data, const std::string& Recipient) = 0;
    virtual TAttempt SendTextMessage(const TTextMessageData& Data, const std::string& Recipient) = 0;

    void FillPhoneTemplate(const TPhoneMessageData& Data, TStringList& Lines) const;
    void FillTextTemplate(const TTextMessageData& Data, TStringList& Lines) const;

    // --- For the batch runner --------------------------------------------

    // One recipient per request; the channel's lines for a row without
    // addresses and a row that failed.
    TRowRules Rules(bool phoneMessages) const override;
    void ReadMessage(bool phoneMessages, const TDataSet& rows) override;
    // SendPhoneMessage or SendTextMessage for the record read last.
    std::vector<TAttempt> Send(const TStringList& recipients) override;

protected:
    // The batch over DataSource, from its current row, on its own (outside a
    // processing cycle).
    void RunBatch(bool phoneMessages);
    virtual std::string NoAddressesLine(bool phoneMessages) const = 0;
    virtual std::string RowErrorPrefix(bool phoneMessages) const = 0;
    virtual TDeliveryChannel Channel() const = 0;
    // A failed request: the batch's error prefix and the text, in the
    // processor log and the error log.
    void LogRequestFailure(const std::string& text);

    TTemplateFile FTemplateFile;  // TemplateFilename's lines, kept between messages

private:
    bool FPhoneBatch = false;  // the kind of the record read last
    TPhoneMessageData FPhoneRecord;
    TTextMessageData FTextRecord;
};
