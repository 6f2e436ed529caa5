#include "BwPushoverMessages.h"

#include <filesystem>
#include <optional>

#include "Globals.h"
#include "ServiceLog.h"
#include "ShortMessageTemplates.h"
#include "TemplateFiles.h"

TPushoverProvider::TPushoverProvider() : FApplicationDataFolder(Global.ApplicationDataFolder)
{
    FActivityLog.SetLogFilename(FApplicationDataFolder + "/Orvalet" + FormatLogDate() + ".log");
}

bool TPushoverProvider::ParameterCheck()
{
    bool result = true;
    try {
        if (TemplateFilename.empty()) {
            FActivityLog.AddLogEntry("ERROR (E700): Pushover message template file not specified.");
            result = false;
        }
        if (!std::filesystem::is_regular_file(TemplateFilename)) {
            FActivityLog.AddLogEntry("ERROR (E701): Unable to load Pushover message template: " + TemplateFilename);
            result = false;
        }
    } catch (const std::exception& e) {
        FActivityLog.AddLogEntry(e.what());
        WriteErrorLog(e.what());
        result = false;
    }
    return result;
}

void TPushoverProvider::ProcessPhoneMessages()
{
    RunBatch<TPhoneMessageData>(&ReadPhoneMessageData, &TPushoverProvider::SendPhoneMessage,
                                "ERROR (E702): Unable to send Pushover message because there are no devices!",
                                "ERROR (E703): ");
}

void TPushoverProvider::ProcessTextMessages()
{
    RunBatch<TTextMessageData>(&ReadTextMessageData, &TPushoverProvider::SendTextMessage,
                               "ERROR E704: Unable to send Pushover message because there are no devices!",
                               "ERROR (E705): ");
}

// Every row from the current one: read it, push it, and note the outcome.
// A row that fails is logged and stays out of MessageList; the next row follows.
template <class TRecord>
void TPushoverProvider::RunBatch(TRecord (*readRecord)(const TDataSet&),
                                 bool (TPushoverProvider::*send)(const TRecord&, const TStrings&),
                                 const std::string& noDevicesLine, const std::string& errorPrefix)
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
            TStrings devices = SplitTextLines(rows.AsString("Addresses"));
            if (devices.empty()) {
                FActivityLog.AddLogEntry(noDevicesLine);
                done = data.AutoForwardID;
            } else if ((this->*send)(data, devices)) {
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
void TPushoverProvider::EntryDone(int32_t AutoForwardID)
{
    FMessageList.push_back(std::to_string(AutoForwardID));
    if (OnEntryDone)
        OnEntryDone(FMessageList.back());
}

bool TPushoverProvider::SendPhoneMessage(const TPhoneMessageData& Data, const TStrings& Devices)
{
    const TTemplateLines templateLines = LoadTemplateFile(TemplateFilename);
    bool delivered = false;
    for (const auto& device : Devices) {
        // Each device's text is filled from the template as read, so values
        // holding a tag are not filled a second time.
        TTemplateLines lines = templateLines;
        FillPhoneTemplate(Data, lines);
        if (Push(Data.Subject, JoinTemplateLines(lines), device, false))
            delivered = true;
    }
    return delivered;
}

bool TPushoverProvider::SendTextMessage(const TTextMessageData& Data, const TStrings& Devices)
{
    TTemplateLines lines = LoadTemplateFile(TemplateFilename);
    FMobileDevices = JoinTemplateLines(Devices);
    FillTextTemplate(Data, lines);
    return Push(Data.Subject, JoinTemplateLines(lines), FMobileDevices, true);
}

bool TPushoverProvider::Push(const std::string& Title, const std::string& Text, const std::string& Device,
                             bool logRefusalAsError)
{
    try {
        TPushOverMessage& message = FPushover.PushOverMessage;
        message.Title = Title;
        message.Message = Text;
        message.Device = Device;
        message.User = UserKey;
        FPushover.ApplicationKey = ApplicationKey;
        FPushover.PushMessage(message);
        if (!FPushover.RequestID().empty())
            FActivityLog.AddLogEntry("Pushover request ID: " + FPushover.RequestID());
        if (FPushover.LastError().empty())
            return true;
        FActivityLog.AddLogEntry(FPushover.LastError());
        if (logRefusalAsError)
            WriteErrorLog(FPushover.LastError());
    } catch (const std::exception& e) {
        FActivityLog.AddLogEntry(e.what());
        WriteErrorLog(e.what());
    }
    return false;
}

void TPushoverProvider::FillPhoneTemplate(const TPhoneMessageData& Data, TTemplateLines& Lines) const
{
    TCallCaptions captions{LabelPhoned,     LabelReturnedCall,   LabelCameToSeeYou, LabelNoActionReq,
                           LabelPleasePhone, LabelWillPhoneAgain, LabelWillDropBy,   LabelWantsToSeeYou};
    ApplyTags(Lines, ShortPhoneMessageTags(Data, captions));
}

void TPushoverProvider::FillTextTemplate(const TTextMessageData& Data, TTemplateLines& Lines) const
{
    ApplyTags(Lines, ShortTextMessageTags(Data));
}
