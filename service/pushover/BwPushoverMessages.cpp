/*
 * Renders a queued phone or text message through the template, pushes it to one Pushover device
 * and turns the answer into a TAttempt: delivered, temporary or permanent failure. The batch
 * methods only choose the queue for RunBatch. Both template senders and the test sender check the
 * device name first and then meet in Push, which holds the request, its transcript and the judging
 * of the answer. One push client serves successive pushes, so Push reads the answer out of it
 * before returning.
 */
#include "service/pushover/BwPushoverMessages.h"

#include <ctime>
#include <filesystem>

#include "service/DeliveryOutcomes.h"
#include "service/HttpClient.h"
#include "service/Globals.h"
#include "service/ServiceLog.h"
#include "service/ShortMessageTemplates.h"
#include "service/TranscriptMasking.h"
#include "common/TemplateFiles.h"
#include "common/WallClock.h"

bool TPushoverProvider::ParameterCheck()
{
    bool result = true;
    try {
        if (TemplateFilename.empty()) {
            FProcessorLog.AddLogEntry("ERROR (E700): Pushover message template file not specified.");
            result = false;
        }
        // Runs for an empty name too, so that case logs E700 and then E701. The call throws when
        // the file system cannot tell what the path is; the handler below turns that into a failed
        // check.
        if (!std::filesystem::is_regular_file(TemplateFilename)) {
            FProcessorLog.AddLogEntry("ERROR (E701): Unable to load Pushover message template: " + TemplateFilename);
            result = false;
        }
    } catch (const std::exception& e) {
        FProcessorLog.AddLogEntry(e.what());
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

TAttempt TPushoverProvider::Refused(const std::string& Device) const
{
    // Permanent, because the same name would fail the same check on another try.
    return {Device, TDeliveryOutcome::PermanentFailure,
            "not a Pushover device name (1 to 25 characters of A-Z a-z 0-9 _ -); nothing was sent",
            {}};
}

// Each device's text is filled from the template as read, so values holding
// a tag are not filled a second time.
TAttempt TPushoverProvider::SendPhoneMessage(const TPhoneMessageData& Data, const std::string& Device)
{
    // Checked before the template is read, so a bad name gets its own answer even when the
    // template file is unreadable.
    if (!IsValidPushoverDevice(Device))
        return Refused(Device);
    TStringList lines = FTemplateFile.Lines(TemplateFilename);
    FillPhoneTemplate(Data, lines);
    return Push(Data.Subject, JoinTemplateLines(lines), Device);
}

TAttempt TPushoverProvider::SendTextMessage(const TTextMessageData& Data, const std::string& Device)
{
    if (!IsValidPushoverDevice(Device))
        return Refused(Device);
    TStringList lines = FTemplateFile.Lines(TemplateFilename);
    FillTextTemplate(Data, lines);
    return Push(Data.Subject, JoinTemplateLines(lines), Device);
}

TAttempt TPushoverProvider::SendTestMessage(const std::string& Title, const std::string& Text,
                                            const std::string& Device)
{
    if (!IsValidPushoverDevice(Device))
        return Refused(Device);
    return Push(Title, Text, Device);
}

TAttempt TPushoverProvider::Push(const std::string& Title, const std::string& Text, const std::string& Device)
{
    // This is the client's own notification, reused from push to push. All four fields are set
    // here, so nothing of the previous device or row remains in it.
    TPushOverMessage& message = FPushover.PushOverMessage;
    message.Title = Title;
    message.Message = Text;
    message.Device = Device;
    message.User = Account.UserKey;
    FPushover.ApplicationKey = Account.ApplicationKey;
    const std::vector<std::string> secrets = {Account.ApplicationKey, Account.UserKey};
    if (Transcript) {
        Transcript("POST " + MaskCredentials(FPushover.ApiURL, secrets));
        // BuildRequestBody is called here just for the transcript; PushMessage builds the body
        // again from the same message and key.
        Transcript("Body: " + MaskCredentials(FPushover.BuildRequestBody(message), secrets));
    }
    try {
        FPushover.PushMessage(message);
    } catch (const EHttpError& e) {
        LogRequestFailure(e.what());
        // This handler must stand before the std::exception one, because it alone passes on
        // PeerDown, which tells an unreachable server from other failures.
        return {Device, TDeliveryOutcome::TemporaryFailure, e.what(), {}, e.PeerDown};
    } catch (const std::exception& e) {
        // Empty keys end here as well: PushMessage throws EPushoverError before it sends anything.
        LogRequestFailure(e.what());
        if (Transcript)
            Transcript("Failed: " + MaskCredentials(e.what(), secrets));
        return {Device, TDeliveryOutcome::TemporaryFailure, e.what(), {}};
    }
    if (Transcript) {
        Transcript("Status: " + FPushover.StatusLine());
        Transcript("Answer: " + MaskCredentials(FPushover.ResponseBody(), secrets));
    }
    // Logged before the outcome is judged, since a refusal can carry a request ID too.
    if (!FPushover.RequestID().empty())
        FProcessorLog.AddLogEntry("Pushover request ID: " + FPushover.RequestID());
    const int status = FPushover.StatusCode();
    // LastError is empty only after a 2xx answer whose JSON status is 1. HTTP 400 with status 0
    // and errors ["user invalid"] goes on and becomes "HTTP 400: user invalid".
    if (FPushover.LastError().empty())
        return {Device, TDeliveryOutcome::Delivered, "HTTP " + std::to_string(status), {}};
    const std::string answer = "HTTP " + std::to_string(status) + ": " + FPushover.LastError();
    LogRequestFailure(answer);
    if (status == 429) {
        // No Pushover request until the application's limit resets.
        const auto reset = ParseLimitReset(FPushover.ResponseHeader("X-Limit-App-Reset"));
        // The fourth value is the time before which no new try is wanted. Without a readable
        // header it is now plus the retry policy's Delay(1).
        return {Device, TDeliveryOutcome::TemporaryFailure, answer,
                reset ? *reset : WallClockTime() + TRetryPolicy::FromLocalSettings().Delay(1)};
    }
    // A 2xx answer that is not Pushover's JSON may come from something in
    // between; a 2xx refusal is Pushover's word.
    if (status >= 200 && status <= 299)
        return {Device, FPushover.AnsweredWithJson() ? TDeliveryOutcome::PermanentFailure
                                                     : TDeliveryOutcome::TemporaryFailure,
                answer, {}};
    return {Device, OutcomeOfHttpStatus(status), answer, {}};
}
