/*
 * Renders a message, posts it as a form to an SMS gateway for one number and judges the reply.
 * TBaseSMSProvider does the shared work in PostMessage, while TClickatell and TSMSGlobal supply
 * the request parameters and recognise a refusal in the reply body. The number travels through
 * FMobileNumbers, which the gateway classes read when the body is built. The HTTP client reports
 * errors through callbacks that set FPostErrorFound, and PostMessage looks at that flag last.
 */
#include "service/sms/BwSMSMessages.h"

#include <filesystem>

#include "common/DataFolder.h"
#include "service/DeliveryOutcomes.h"
#include "service/Globals.h"
#include "service/ServiceLog.h"
#include "service/ShortMessageTemplates.h"
#include "service/TranscriptMasking.h"
#include "common/TemplateFiles.h"

namespace {

constexpr const char* kMaskedPassword = "********";
constexpr std::size_t kMaxRefusalLength = 300;
constexpr const char* kNoNumbersLine = "Unable to send SMS message because there are no mobile/cell phone numbers!";

std::string TrimLeft(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

}  // namespace

// Returns an empty string unless some line starts with the marker, leading blanks aside; a marker
// in mid-line does not count. On a match the whole body is returned as one line, not just the
// matching one: "ERR: 7, Bad number" followed by "Try later" gives "ERR: 7, Bad number Try later".
std::string GatewayRefusalText(const std::string& ResponseBody, const std::string& marker)
{
    bool refused = false;
    for (const auto& line : SplitTextLines(ResponseBody))
        refused = refused || TrimLeft(line).rfind(marker, 0) == 0;
    if (!refused)
        return {};
    std::string text;
    for (const auto& line : SplitTextLines(ResponseBody)) {
        std::string part = TrimLeft(line);
        if (part.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += part;
    }
    // The dots come on top of the limit and show that text was lost.
    std::string cut = Utf8Prefix(text, kMaxRefusalLength);
    return cut.size() < text.size() ? cut + "..." : cut;
}

// ---------------------------------------------------------------------------
// TBaseSMSProvider

TBaseSMSProvider::TBaseSMSProvider()
{
    FSMSLog.SetLogFilename(SMSLogIn(Global.ApplicationDataFolder, FLogDate));
    // Both callbacks hold this object's address, so they are valid only while it lives and stays
    // in place.
    FHTTPRequest.OnError = [this](int code, const std::string& text) { HTTPRequestError(code, text); };
    FHTTPRequest.OnStatus = [this](const std::string& version, int code, const std::string& text) {
        HTTPRequestStatus(version, code, text);
    };
}

bool TBaseSMSProvider::ParameterCheck()
{
    bool result = true;
    try {
        if (TemplateFilename.empty()) {
            FProcessorLog.AddLogEntry("ERROR (E800): SMS message template file not specified.");
            result = false;
        }
        // An empty name fails here as well and logs E801 after E800. An exception from the file
        // system check is logged and fails the check.
        if (!std::filesystem::is_regular_file(TemplateFilename)) {
            FProcessorLog.AddLogEntry("ERROR (E801): Unable to load SMS message template: " + TemplateFilename);
            result = false;
        }
    } catch (const std::exception& e) {
        FProcessorLog.AddLogEntry(e.what());
        result = false;
    }
    return result;
}

// The wording is the same for both queues, so the parameter has no name.
std::string TBaseSMSProvider::NoAddressesLine(bool) const { return kNoNumbersLine; }

void TBaseSMSProvider::ProcessSMSPhoneMessages()
{
    RunBatch(true);
}

void TBaseSMSProvider::ProcessSMSTextMessages()
{
    RunBatch(false);
}

TAttempt TBaseSMSProvider::SendPhoneMessage(const TPhoneMessageData& Data, const std::string& Number)
{
    // A local list for this one number; filling it does not carry values over to the next message.
    TStringList lines = FTemplateFile.Lines(TemplateFilename);
    FillPhoneTemplate(Data, lines);
    return PostMessage(Number, JoinTemplateLines(lines));
}

TAttempt TBaseSMSProvider::SendTextMessage(const TTextMessageData& Data, const std::string& Number)
{
    TStringList lines = FTemplateFile.Lines(TemplateFilename);
    FillTextTemplate(Data, lines);
    return PostMessage(Number, JoinTemplateLines(lines));
}

TAttempt TBaseSMSProvider::SendTestMessage(const std::string& Number, const std::string& Text)
{
    return PostMessage(Number, Text);
}

// Posts one rendered message to one number, so that the gateway's answer
// belongs to that number. The logs get the request with the password masked.
TAttempt TBaseSMSProvider::PostMessage(const std::string& Number, const std::string& MessageText)
{
    // Must come before any BuildRequestBody call, because RequestParameters takes the "to" value
    // from this field.
    FMobileNumbers = Number;
    const std::string requestLine = Account.GatewayURL + BuildRequestBody(MessageText, true);
    if (LogSMSRequests)
        FProcessorLog.AddLogEntry("SMS Request: " + requestLine);
    FHTTPRequest.ContentType = THttpClient::FormContentType;
    // The real body, with the password; the copies for the log and the transcript are built with
    // masking on.
    FHTTPRequest.PostData = BuildRequestBody(MessageText);
    // Reset before the post, as HTTPRequestError may set it during the exchange. A flag left from
    // an earlier number would turn a delivered message into a temporary failure.
    FPostErrorFound = false;
    const std::vector<std::string> secrets = {Account.Password, Account.HTTPAPIID};
    if (Transcript) {
        Transcript("POST " + MaskCredentials(Account.GatewayURL, secrets));
        Transcript("Body: " + MaskCredentials(BuildRequestBody(MessageText, true), secrets));
    }
    int status = 0;
    try {
        status = FHTTPRequest.PostForStatus(Account.GatewayURL);
    } catch (const EHttpError& e) {
        LogRequestFailure(e.what());
        if (Transcript)
            Transcript("Failed: " + MaskCredentials(e.what(), secrets));
        // No answer means no verdict from the gateway, so the number may be tried again; PeerDown
        // tells whether the gateway itself was out of reach.
        return {Number, TDeliveryOutcome::TemporaryFailure, e.what(), {}, e.PeerDown};
    }
    if (Transcript) {
        Transcript("Status: " + FHTTPRequest.StatusLine());
        Transcript("Answer: " + MaskCredentials(FHTTPRequest.ResponseBody(), secrets));
    }
    // Reached only when an answer came, so the SMS log holds no entry for a request that failed on
    // the way.
    if (DetailedLog)
        FSMSLog.AddLogEntry(requestLine);
    // Judged before the body is read: an error page under HTTP 404 is not searched for the
    // gateway's marker.
    if (status < 200 || status > 299) {
        const std::string answer = FHTTPRequest.StatusLine();
        LogRequestFailure("HTTP request to " + Account.GatewayURL + " was answered with \"" + answer + "\"");
        return {Number, OutcomeOfHttpStatus(status), answer, {}};
    }
    // A gateway can refuse under HTTP 200, so the status alone does not prove delivery. The
    // refusal is permanent and takes precedence over an error flagged during the exchange.
    const std::string refusal = GatewayError(FHTTPRequest.ResponseBody());
    if (!refusal.empty()) {
        LogRequestFailure("The gateway refused the message: " + refusal);
        return {Number, TDeliveryOutcome::PermanentFailure, refusal, {}};
    }
    if (FPostErrorFound)
        return {Number, TDeliveryOutcome::TemporaryFailure, "the exchange reported an error", {}};
    return {Number, TDeliveryOutcome::Delivered, FHTTPRequest.StatusLine(), {}};
}

// Joins the parameters in the order the gateway class lists them, as in "user=ann&to=123". Values
// are encoded, names go out as written. With maskPassword set, a parameter marked Secret shows the
// fixed mask, which also hides the password's length.
std::string TBaseSMSProvider::BuildRequestBody(const std::string& MessageText, bool maskPassword) const
{
    std::string body;
    for (const auto& p : RequestParameters(MessageText)) {
        if (!body.empty())
            body += '&';
        body += p.Name + "=" + FormUrlEncode(p.Secret && maskPassword ? kMaskedPassword : p.Value);
    }
    return body;
}

void TBaseSMSProvider::HTTPRequestError(int ErrorCode, const std::string& Description)
{
    const std::string text = "Error Code: " + std::to_string(ErrorCode) + " - " + Description;
    FProcessorLog.AddLogEntry(text);
    WriteErrorLog(text);
    // Codes of zero or below are logged but do not affect the outcome of the message.
    if (ErrorCode > 0)
        FPostErrorFound = true;
}

void TBaseSMSProvider::HTTPRequestStatus(const std::string&, int StatusCode, const std::string& Description)
{
    FProcessorLog.AddLogEntry("Status Code: " + std::to_string(StatusCode) + " - " + Description);
}

// ---------------------------------------------------------------------------
// The gateways

TBaseSMSProvider::TRequestParameters TClickatell::RequestParameters(const std::string& MessageText) const
{
    // The third value, true, marks the password as Secret, which is what BuildRequestBody masks
    // by.
    TRequestParameters p = {
        {"api_id", Account.HTTPAPIID},
        {"user", Account.Username},
        {"password", Account.Password, true},
        {"to", FMobileNumbers},
        {"text", MessageText},
    };
    // Without a sender the "from" parameter is left out altogether rather than sent empty.
    if (!Account.SenderID.empty())
        p.push_back({"from", Account.SenderID});
    p.push_back({"mo", "1"});
    return p;
}

// Clickatell refuses a message with "ERR: <code>, <text>".
std::string TClickatell::GatewayError(const std::string& ResponseBody) const
{
    return GatewayRefusalText(ResponseBody, "ERR:");
}

TBaseSMSProvider::TRequestParameters TSMSGlobal::RequestParameters(const std::string& MessageText) const
{
    // Here "from" is sent even when SenderID is empty, and HTTPAPIID is not part of the request.
    return {
        {"from", Account.SenderID},
        {"user", Account.Username},
        {"password", Account.Password, true},
        {"to", FMobileNumbers},
        {"text", MessageText},
    };
}

// SMSGlobal refuses a message with "ERROR: <text>".
std::string TSMSGlobal::GatewayError(const std::string& ResponseBody) const
{
    // A reply such as "OK: 0" has no line with this marker and gives an empty string, which
    // PostMessage takes as no refusal.
    return GatewayRefusalText(ResponseBody, "ERROR:");
}
