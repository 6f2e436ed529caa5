#include "ShortMessageProvider.h"

#include <optional>
#include <utility>

#include "Globals.h"
#include "ServiceLog.h"
#include "ShortMessageTemplates.h"
#include "TemplateFiles.h"

TShortMessageProvider::TShortMessageProvider()
    : FApplicationDataFolder(Global.ApplicationDataFolder), FLogDate(FormatLogDate())
{
    FActivityLog.SetLogFilename(FApplicationDataFolder + "/Orvalet" + FLogDate + ".log");
}

void TShortMessageProvider::TakeBatch(bool phoneMessages, TDataSet& rows, TdmMain& dataModule,
                                      std::function<void(const std::string& AutoForwardID)> onEntryDone)
{
    MessageSubject = Global.EmailSubject;
    MessageSubjectFormat = Global.EmailSubjectFormat;
    MessageSubjectField = Global.EmailSubjectField;
    if (phoneMessages)
        Labels = Global.MessageLabels;
    DataSource = &rows;
    DataModule = &dataModule;
    OnEntryDone = std::move(onEntryDone);
}

void TShortMessageProvider::RunPhoneBatch(const std::string& noAddressesLine, const std::string& errorPrefix)
{
    RunBatch<TPhoneMessageData>(&ReadPhoneMessageData, &TShortMessageProvider::SendPhoneMessage, noAddressesLine,
                                errorPrefix);
}

void TShortMessageProvider::RunTextBatch(const std::string& noAddressesLine, const std::string& errorPrefix)
{
    RunBatch<TTextMessageData>(&ReadTextMessageData, &TShortMessageProvider::SendTextMessage, noAddressesLine,
                               errorPrefix);
}

// Every row from the current one: read it, send it, and note the outcome.
// A row that fails is logged and stays out of MessageList; the next row follows.
template <class TRecord>
void TShortMessageProvider::RunBatch(TRecord (*readRecord)(const TDataSet&),
                                     bool (TShortMessageProvider::*send)(const TRecord&, const TStrings&),
                                     const std::string& noAddressesLine, const std::string& errorPrefix)
{
    FProcessingSuccessful = false;
    FErrorsFound = false;
    TDataSet& rows = *DataSource;
    const int count = rows.RecordCount();
    FActivityLog.AddLogEntry("Sending " + std::to_string(count) + (count == 1 ? " message..." : " messages..."));
    for (int i = 0; i < count; ++i) {
        std::optional<int32_t> done;
        try {
            TRecord data = readRecord(rows);
            TStrings addresses = SplitTextLines(rows.AsString("Addresses"));
            if (addresses.empty()) {
                FActivityLog.AddLogEntry(noAddressesLine);
                done = data.AutoForwardID;
            } else if ((this->*send)(data, addresses)) {
                done = data.AutoForwardID;
            } else {
                FErrorsFound = true;
            }
        } catch (const std::exception& e) {
            FActivityLog.AddLogEntry(errorPrefix + e.what());
            WriteErrorLog(errorPrefix + e.what());
            FErrorsFound = true;
        }
        if (done)
            EntryDone(*done);
        rows.Next();
    }
    FProcessingSuccessful = !FErrorsFound;
}

// A failure to record the entry is not the row's: it leaves the batch.
void TShortMessageProvider::EntryDone(int32_t AutoForwardID)
{
    FMessageList.push_back(std::to_string(AutoForwardID));
    if (OnEntryDone)
        OnEntryDone(FMessageList.back());
}

void TShortMessageProvider::FillPhoneTemplate(const TPhoneMessageData& Data, TTemplateLines& Lines) const
{
    ApplyTags(Lines, ShortPhoneMessageTags(Data, Labels));
}

void TShortMessageProvider::FillTextTemplate(const TTextMessageData& Data, TTemplateLines& Lines) const
{
    ApplyTags(Lines, ShortTextMessageTags(Data));
}
