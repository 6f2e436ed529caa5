#include "service/ShortMessageProvider.h"

#include <optional>
#include <utility>

#include "service/Globals.h"
#include "service/ServiceLog.h"
#include "service/ShortMessageTemplates.h"
#include "common/TemplateFiles.h"

TShortMessageProvider::TShortMessageProvider()
    : FApplicationDataFolder(Global.ApplicationDataFolder), FLogDate(FormatLogDate())
{
    FActivityLog.SetLogFilename(FApplicationDataFolder + "/Orvalet" + FLogDate + ".log");
}

void TShortMessageProvider::TakeSettings(bool phoneMessages)
{
    LogActive = true;
    DetailedLog = Global.DetailedLog;
    LogSMSRequests = Global.LogSMSRequests;
    MessageSubject = Global.EmailSubject;
    MessageSubjectFormat = Global.EmailSubjectFormat;
    MessageSubjectField = Global.EmailSubjectField;
    if (phoneMessages)
        Labels = Global.MessageLabels;
}

void TShortMessageProvider::ProcessRows(bool phoneMessages, TDataSet& rows, TdmMain& dataModule,
                                        TEntryDone entryDone)
{
    DataSource = &rows;
    DataModule = &dataModule;
    OnEntryDone = std::move(entryDone);
    RunBatch(phoneMessages);
}

namespace {

TStringList AddressLines(const std::string& addresses) { return SplitTextLines(addresses); }

}  // namespace

template <class TRecord>
TRowSteps TShortMessageProvider::Steps(TRecord& record, TRecord (*readRecord)(const TDataSet&),
                                       TAttempt (TShortMessageProvider::*send)(const TRecord&, const std::string&))
{
    // The runner asks for one recipient at a time (one request each).
    return {[&record, readRecord](const TDataSet& rows) {
                record = readRecord(rows);
                return record.AutoForwardID;
            },
            [this, &record, send](const TStringList& recipients) {
                std::vector<TAttempt> attempts;
                for (const auto& r : recipients)
                    attempts.push_back((this->*send)(record, r));
                return attempts;
            },
            {}};
}

void TShortMessageProvider::LogRequestFailure(const std::string& text)
{
    const std::string line = RowErrorPrefix(FPhoneBatch) + text;
    FActivityLog.AddLogEntry(line);
    WriteErrorLog(line);
}

// Every row from the current one: a row that fails is logged and stays out
// of MessageList; the next row follows.
void TShortMessageProvider::RunBatch(bool phoneMessages)
{
    FProcessingSuccessful = false;
    FPhoneBatch = phoneMessages;
    const TRowRules rules{NoAddressesLine(phoneMessages), false, RowErrorPrefix(phoneMessages), false, true,
                          &AddressLines, LedgerChannel(), ChannelName(), true};
    TPhoneMessageData phone;
    TTextMessageData text;
    const TRowSteps steps = phoneMessages
                                ? Steps(phone, &ReadPhoneMessageData, &TShortMessageProvider::SendPhoneMessage)
                                : Steps(text, &ReadTextMessageData, &TShortMessageProvider::SendTextMessage);
    FProcessingSuccessful =
        RunQueueRows(*DataSource, rules, steps, FActivityLog, FMessageList, OnEntryDone).ProcessingSuccessful;
}

void TShortMessageProvider::FillPhoneTemplate(const TPhoneMessageData& Data, TTemplateLines& Lines) const
{
    ApplyTags(Lines, ShortPhoneMessageTags(Data, Labels));
}

void TShortMessageProvider::FillTextTemplate(const TTextMessageData& Data, TTemplateLines& Lines) const
{
    ApplyTags(Lines, ShortTextMessageTags(Data));
}
