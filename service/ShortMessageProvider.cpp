/*
 * Supplies the batch walk with what text and phone messages need on a short-message channel. For
 * each row the walk calls ReadMessage, which keeps the record and its kind, then Send, which
 * passes that record to the channel's own send method. Send and LogRequestFailure thus depend on
 * the latest ReadMessage.
 */
#include "service/ShortMessageProvider.h"

#include "service/Globals.h"
#include "service/QueueRows.h"
#include "service/ServiceLog.h"
#include "service/ShortMessageTemplates.h"

void TShortMessageProvider::RunBatch(bool phoneMessages) { RunQueueRows(*DataSource, *this, phoneMessages); }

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

TRowRules TShortMessageProvider::Rules(bool phoneMessages) const
{
    // With one recipient per request, the walk records each outcome before the next request goes
    // out. A batch in which no row was handled still succeeds, unless something failed.
    return {.Channel = Channel(),
            .NoRecipients = NoAddressesLine(phoneMessages),
            .NoRecipientsToErrorLog = false,
            .RowError = RowErrorPrefix(phoneMessages),
            .RowErrorNamesEntry = false,
            .EmptyBatchSucceeds = true,
            .SplitRecipients = &SplitTextLines,
            .OneRequestPerRecipient = true};
}

void TShortMessageProvider::ReadMessage(bool phoneMessages, const TDataSet& rows)
{
    FPhoneBatch = phoneMessages;
    if (phoneMessages)
        FPhoneRecord = ReadPhoneMessageData(rows);
    else
        FTextRecord = ReadTextMessageData(rows);
}

std::vector<TAttempt> TShortMessageProvider::Send(const TStringList& recipients)
{
    // If a send throws, the attempts gathered here are lost and the walk records every recipient
    // it passed as refused. Passing one at a time confines that to the recipient concerned.
    std::vector<TAttempt> attempts;
    for (const auto& r : recipients)
        attempts.push_back(FPhoneBatch ? SendPhoneMessage(FPhoneRecord, r) : SendTextMessage(FTextRecord, r));
    return attempts;
}

void TShortMessageProvider::LogRequestFailure(const std::string& text)
{
    // The prefix follows the kind of the record read last.
    const std::string line = RowErrorPrefix(FPhoneBatch) + text;
    FProcessorLog.AddLogEntry(line);
    WriteErrorLog(line);
}

void TShortMessageProvider::FillPhoneTemplate(const TPhoneMessageData& Data, TStringList& Lines) const
{
    ApplyTags(Lines, ShortPhoneMessageTags(Data, Labels));
}

void TShortMessageProvider::FillTextTemplate(const TTextMessageData& Data, TStringList& Lines) const
{
    ApplyTags(Lines, ShortTextMessageTags(Data));
}
