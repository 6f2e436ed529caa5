#include "BwPushoverMessages.h"

#include <filesystem>

#include "Globals.h"
#include "ServiceLog.h"
#include "ShortMessageTemplates.h"
#include "TemplateFiles.h"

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

void TPushoverProvider::ProcessPhoneMessages() { RunBatch(true); }

void TPushoverProvider::ProcessTextMessages() { RunBatch(false); }

std::string TPushoverProvider::NoAddressesLine(bool phoneMessages) const
{
    return phoneMessages ? "ERROR (E702): Unable to send Pushover message because there are no devices!"
                         : "ERROR E704: Unable to send Pushover message because there are no devices!";
}

std::string TPushoverProvider::RowErrorPrefix(bool phoneMessages) const
{
    return phoneMessages ? "ERROR (E703): " : "ERROR (E705): ";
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
