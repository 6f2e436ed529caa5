#include "BwEmailMessages.h"

#include <filesystem>

#include "Globals.h"
#include "MailMessageBuilder.h"
#include "ServiceLog.h"
#include "TemplateFiles.h"

namespace {

// A queue value as a log line shows it: control characters (a NUL, say) as
// \xNN, so the line stays one line of text whatever the row holds.
std::string ForLog(const std::string& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F)
            out += std::string("\\x") + kHex[c >> 4] + kHex[c & 0x0F];
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string JoinCrLf(const TStringList& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\r\n" : "") + lines[i];
    return text;
}

bool NeedsQuotes(const std::string& entry)
{
    for (unsigned char c : entry)
        if (c <= ' ' || c == ',' || c == '"' || c == 0x7F)
            return true;
    return false;
}

}  // namespace

TStringList SplitAddressLines(const std::string& text)
{
    TStringList lines;
    std::string line;
    auto finish = [&] {
        if (line.find_first_not_of(" \t") != std::string::npos)
            lines.push_back(line);
        line.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            finish();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    finish();
    return lines;
}

std::string CommaText(const TStringList& entries)
{
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i)
            text += ',';
        const std::string& e = entries[i];
        if (!NeedsQuotes(e)) {
            text += e;
            continue;
        }
        text += '"';
        for (char c : e)
            text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += '"';
    }
    return text;
}

TBaseEmailMessages::TBaseEmailMessages()
    : FProcessorLog(Global.ApplicationDataFolder + "/Orvalet" + FormatLogDate() + ".log")
{
}

bool TBaseEmailMessages::ParameterCheck()
{
    bool result = true;
    try {
        if (TemplateFilename.empty()) {
            AddLogEntry("ERROR (E608): Email message template file not specified.");
            result = false;
        }
        std::error_code ec;
        if (!std::filesystem::is_regular_file(TemplateFilename, ec)) {
            AddLogEntry("ERROR (E609): Unable to load email message template: " + TemplateFilename);
            result = false;
        }
    } catch (const std::exception& e) {
        AddLogEntry(e.what());
        WriteErrorLog(e.what());
        result = false;
    }
    return result;
}

void TBaseEmailMessages::LogAuthenticationSettings() const
{
    AddLogEntry("");
    AddLogEntry("*** Authentication Settings ***");
    AddLogEntry("");
    AddLogEntry("Server:         " + SMTPServer);
    AddLogEntry("Port:           " + std::to_string(SMTPPort));
    AddLogEntry("Username:       " + SMTPUsername);
    AddLogEntry("Password:       <encrypted>");
    AddLogEntry(std::string("SSL Connection: ") + (SSLConnection ? "True" : "False"));
    AddLogEntry("");
}

void TBaseEmailMessages::ProcessRows(bool, TDataSet& rows, TdmMain& dataModule, TEntryDone entryDone)
{
    DataSource = &rows;
    DataModule = &dataModule;
    OnEntryDone = std::move(entryDone);
    ProcessEmails();
}

void TBaseEmailMessages::RunBatch(const TBatchTexts& texts, const std::function<int32_t(const TDataSet&)>& read)
{
    if (FromEmailAddress.empty()) {
        AddLogEntry(texts.NoSender);
        return;
    }
    if (!DataSource) {
        AddLogEntry("No message queue was given to the email processor.");
        return;
    }
    InitialiseSMTPServer();
    const TRowRules rules{texts.NoRecipients, texts.NoRecipientsToErrorLog, texts.RowErrorPrefix, true, false,
                          &SplitAddressLines, kLedgerEmail, "Email", false};
    TRowSteps steps{read, [this](const TStringList& addresses) { return SendMessage(addresses); }, {}};
    if (DetailedLog)
        steps.AfterCount = [this] { LogAuthenticationSettings(); };
    struct TClose {
        TBaseEmailMessages& P;
        ~TClose() { P.CloseConnection(); }
    } close{*this};
    FProcessingSuccessful =
        RunQueueRows(*DataSource, rules, steps, FProcessorLog, FMessageList, OnEntryDone).ProcessingSuccessful;
}

// Addresses that can never be sent to (a line break or an angle bracket in
// them) are refused without a request; the message goes to the others.
TStringList TBaseEmailMessages::TakeAcceptable(const TStringList& addresses, std::vector<TAttempt>& refused) const
{
    TStringList acceptable;
    for (const auto& address : addresses) {
        if (IsAcceptableAddress(address)) {
            acceptable.push_back(address);
            continue;
        }
        AddLogEntry("Recipient address refused: \"" + ForLog(address) +
                    "\" holds a line break or an angle bracket; the message was not sent to it.");
        refused.push_back({address, TDeliveryOutcome::PermanentFailure,
                           "the address holds a line break or an angle bracket; nothing was sent to it", {}});
    }
    return acceptable;
}

std::vector<TAttempt> TBaseEmailMessages::SendMessage(const TStringList& addresses)
{
    const TEmailContent content = Content();
    std::unique_ptr<TMailClient> client = CreateMailClient(*this);
    if (!client) {
        const std::string reason = "The email engine setting " + std::to_string(Authentication) +
                                   " is not known (0, 1 or 2 expected); the message stays queued.";
        AddLogEntry(reason);
        std::vector<TAttempt> attempts;
        for (const auto& a : addresses)
            attempts.push_back({a, TDeliveryOutcome::TemporaryFailure, reason, {}});
        return attempts;
    }
    const TSendError& error = content.Errors[Authentication];
    try {
        client->LogActive = true;
        client->LogFilename = Global.ActivityLogFilename;
        TTemplateLines lines = LoadTemplateFile(TemplateFilename);
        client->SendTo = CommaText(addresses);
        AddLogEntry("Sending email to: " + ForLog(client->SendTo));
        if (content.ShowSSLLine)
            AddLogEntry("SSL Connection: " + BoolToYesNo(SSLConnection));
        std::vector<TAttempt> attempts;
        const TStringList acceptable = TakeAcceptable(addresses, attempts);
        if (acceptable.empty())
            return attempts;
        client->SendTo = CommaText(acceptable);
        client->Subject = content.Subject;
        content.Render(lines);
        client->SetBody(lines);
        client->SendEmail();
        AddLogEntry(JoinCrLf(client->Log));
        for (auto& a : RecipientAttempts(acceptable, client->SessionResult))
            attempts.push_back(std::move(a));
        return attempts;
    } catch (const std::exception& e) {
        AddLogEntry(error.Prefix + e.what());
        if (error.ToErrorLog)
            WriteErrorLog(error.Prefix + e.what());
        throw;
    }
}

// ---- Text messages -------------------------------------------------------

void TBaseEmailMessages::ApplyTextTemplate(const TTextMessageData& data, TTemplateLines& lines) const
{
    RenderTextTags(data, lines);
}

// The error line of a failed send, by engine.
const TBaseEmailMessages::TSendError kTextSendErrors[] = {
    {"ERROR (E606): ", true}, {"ERROR (E607): ", true}, {"ERROR (E607): ", true}};
const TBaseEmailMessages::TSendError kPhoneSendErrors[] = {
    {"ERROR (E603): ", true}, {"ERROR (E604): ", false}, {"ERROR (E604): ", false}};

TBaseEmailMessages::TEmailContent TEmailTextMessages::Content() const
{
    return {false, FRecord.Subject, [this](TTemplateLines& lines) { ApplyTextTemplate(FRecord, lines); },
            kTextSendErrors};
}

void TEmailTextMessages::ProcessEmails()
{
    RunBatch({"Orvalet: Sender Email Address cannot be blank!",
              "Unable to send email because there are no recipients!", false, "ERROR (E605): AutoForwardID: "},
             [this](const TDataSet& rows) {
                 FRecord = ReadTextMessageData(rows);
                 return FRecord.AutoForwardID;
             });
}

// ---- Phone messages ------------------------------------------------------

std::string TEmailPhoneMessages::BuildEmailSubject(const std::string& caller, const std::string& company,
                                                   const std::string& subject) const
{
    switch (EmailSubjectFormat) {
    case 0: return subject.empty() ? "[No Subject]" : subject;
    case 1: return EmailSubject;
    case 2:
        switch (EmailSubjectField) {
        case 0: return caller;
        case 1: return company;
        case 2: return subject;
        default: return {};
        }
    default: return {};
    }
}

void TEmailPhoneMessages::ApplyPhoneTemplate(const TPhoneMessageData& data, TTemplateLines& lines,
                                             std::string& NotedText) const
{
    const TEmailPhoneLabels labels{LabelMessageTitle, LabelTo,          LabelCaller,        LabelFrom,
                                   LabelPhoned,       LabelReturnedCall, LabelCameToSeeYou, LabelNoActionReq,
                                   LabelPleasePhone,  LabelWillPhoneAgain, LabelWillDropBy, LabelWantsToSeeYou,
                                   LabelWillBeInAt};
    NotedText = RenderPhoneTags(data, labels, lines);
}

void TEmailPhoneMessages::InsertMessageText(TTemplateLines& lines, const std::string& text) const
{
    ::InsertMessageText(lines, text);
}

TBaseEmailMessages::TEmailContent TEmailPhoneMessages::Content() const
{
    TEmailContent content;
    content.ShowSSLLine = true;
    content.Subject = BuildEmailSubject(FRecord.Caller, FRecord.Company, FRecord.Subject);
    content.Render = [this](TTemplateLines& lines) {
        std::string noted;
        ApplyPhoneTemplate(FRecord, lines, noted);
        InsertMessageText(lines, noted);
    };
    content.Errors = kPhoneSendErrors;
    return content;
}

void TEmailPhoneMessages::ProcessEmails()
{
    RunBatch({"ERROR (E600): Sender Email Address cannot be blank!",
              "ERROR (E601): Unable to send email because there are no recipients!", true,
              "ERROR (E602):  AutoForwardID: "},
             [this](const TDataSet& rows) {
                 FRecord = ReadPhoneMessageData(rows);
                 return FRecord.AutoForwardID;
             });
}
