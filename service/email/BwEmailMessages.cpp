#include "service/email/BwEmailMessages.h"

#include <filesystem>

#include "common/DeliveryOutcomes.h"
#include "service/Globals.h"
#include "service/email/MailAddress.h"
#include "service/ServiceLog.h"
#include "common/TemplateFiles.h"

namespace {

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

namespace {

std::string JoinRecipients(const TStringList& recipients)
{
    std::string text;
    for (const auto& r : recipients)
        text += (text.empty() ? "" : ",") + r;
    return text;
}

}  // namespace

TStringList SplitRecipients(const std::string& text)
{
    TStringList recipients;
    for (const auto& line : SplitAddressLines(text)) {
        TAddressList list = ParseAddressList(line);
        if (!list.Parsed()) {
            recipients.push_back(line);  // refused when its message is sent
            continue;
        }
        for (const auto& mailbox : list.Addresses)
            recipients.push_back(MailboxText(mailbox));
    }
    return recipients;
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
                          &SplitRecipients, kLedgerEmail, "Email", false};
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

// Addresses that do not parse are refused without a request; the message
// goes to the others.
TStringList TBaseEmailMessages::TakeAcceptable(const TStringList& addresses, std::vector<TAttempt>& refused) const
{
    TStringList acceptable;
    for (const auto& address : addresses) {
        TAddressList list = ParseAddressList(address);
        if (list.Parsed()) {
            acceptable.push_back(address);
            continue;
        }
        AddLogEntry("Recipient address refused: \"" + EscapeControlCharacters(address) + "\" " + list.Error +
                    "; the message was not sent to it.");
        refused.push_back({address, TDeliveryOutcome::PermanentFailure,
                           "the address " + list.Error + "; nothing was sent to it", {}});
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
        TTemplateLines lines = FTemplateFile.Lines(TemplateFilename);
        AddLogEntry("Sending email to: " + EscapeControlCharacters(JoinRecipients(addresses)));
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
        FProcessorLog.AddLogEntries(client->Log);  // one time-stamped line each
        if (client->PasswordSentInClear && !FPasswordWarningGiven) {
            AddLogEntry("Warning: the mail account password was sent without encryption.");
            FPasswordWarningGiven = true;  // once per batch
        }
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
    NotedText = RenderPhoneTags(data, Labels, lines);
}

TBaseEmailMessages::TEmailContent TEmailPhoneMessages::Content() const
{
    TEmailContent content;
    content.ShowSSLLine = true;
    content.Subject = BuildEmailSubject(FRecord.Caller, FRecord.Company, FRecord.Subject);
    content.Render = [this](TTemplateLines& lines) {
        std::string noted;
        ApplyPhoneTemplate(FRecord, lines, noted);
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
