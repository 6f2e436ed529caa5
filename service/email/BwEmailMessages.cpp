/*
 * Turns queued message rows into emails and reports an outcome for each recipient. RunQueueRows
 * drives a batch through the processor it is given: ReadMessage stores the row in FRecord, and
 * Send then renders the template, builds the subject from that record and runs one mail session.
 * The phone and text classes supply the record, the subject, the rendering and, through Kind, a
 * table of log texts and rules, while the sending is shared. Addresses are parsed twice:
 * SplitRecipients makes the list, and TakeAcceptable holds back what cannot be parsed.
 */
#include "service/email/BwEmailMessages.h"

#include <filesystem>

#include "service/DeliveryOutcomes.h"
#include "service/Globals.h"
#include "service/QueueRows.h"
#include "service/ServiceLog.h"
#include "service/email/MailAddress.h"

TStringList SplitAddressLines(const std::string& text)
{
    TStringList lines;
    std::string line;
    // Both a line break and the end of the text close a line; one of just blanks and tabs is
    // dropped, but its text is still cleared.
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

TStringList SplitRecipients(const std::string& text)
{
    TStringList recipients;
    // One line may name several mailboxes, and each becomes a recipient with its own outcome.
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

namespace {

std::string JoinRecipients(const TStringList& recipients)
{
    std::string text;
    for (const auto& r : recipients)
        text += (text.empty() ? "" : ",") + r;
    return text;
}

}  // namespace

bool TBaseEmailMessages::ParameterCheck()
{
    bool result = true;
    try {
        if (TemplateFilename.empty()) {
            AddLogEntry("ERROR (E608): Email message template file not specified.");
            result = false;
        }
        // This runs for a blank name too, so that case logs E608 and then E609. With ec, a path
        // that cannot be examined gives false and does not throw.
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
    // A fixed text stands in for the password, so its value is not logged here.
    AddLogEntry("Password:       <encrypted>");
    AddLogEntry(std::string("SSL Connection: ") + (SSLConnection ? "True" : "False"));
    AddLogEntry("");
}

// Without a queue, ReadyToSend is called just for its log line: a blank sender logs that line and
// not the one about the queue.
void TBaseEmailMessages::ProcessDataSource(bool phoneMessages)
{
    if (DataSource)
        RunQueueRows(*DataSource, *this, phoneMessages);
    else if (ReadyToSend())  // a blank sender is told first
        AddLogEntry("No message queue was given to the email processor.");
}

bool TBaseEmailMessages::ReadyToSend()
{
    if (!FromEmailAddress.empty())
        return true;
    AddLogEntry(Kind().NoSender);
    return false;
}

void TBaseEmailMessages::LogBatchStart()
{
    if (DetailedLog)
        LogAuthenticationSettings();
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
        // Permanent because the same text would fail to parse on a later attempt too.
        refused.push_back({address, TDeliveryOutcome::PermanentFailure,
                           "the address " + list.Error + "; nothing was sent to it", {}});
    }
    return acceptable;
}

std::vector<TAttempt> TBaseEmailMessages::Send(const TStringList& addresses)
{
    std::unique_ptr<TMailClient> client = CreateMailClient(*this);
    // A null client means that no engine has this number. Each address gets a temporary failure,
    // so that the message stays queued until the setting is corrected.
    if (!client) {
        const std::string reason = "The email engine setting " + std::to_string(Authentication) +
                                   " is not known (0, 1 or 2 expected); the message stays queued.";
        AddLogEntry(reason);
        std::vector<TAttempt> attempts;
        for (const auto& a : addresses)
            attempts.push_back({a, TDeliveryOutcome::TemporaryFailure, reason, {}});
        return attempts;
    }
    const TEmailKind& kind = Kind();
    // Authentication indexes a table of three, for engines 0 to 2; the return above for an unknown
    // engine keeps it in range. A new engine needs an entry in both tables.
    const TSendError& error = kind.SendErrors[Authentication];
    try {
        client->LogActive = true;
        client->LogFilename = Global.ActivityLogFilename;
        // lines is this message's own copy; Render fills in its tags, and the template kept in
        // FTemplateFile stays as loaded.
        TStringList lines = FTemplateFile.Lines(TemplateFilename);
        AddLogEntry("Sending email to: " + EscapeControlCharacters(JoinRecipients(addresses)));
        if (kind.ShowSSLLine)
            AddLogEntry("SSL Connection: " + BoolToYesNo(SSLConnection));
        // The refused addresses come first in the result, then the ones sent to, so its order can
        // differ from that of addresses: good, bad gives bad, good.
        std::vector<TAttempt> attempts;
        const TStringList acceptable = TakeAcceptable(addresses, attempts);
        if (acceptable.empty())
            return attempts;
        client->SendTo = CommaText(acceptable);
        client->Subject = Subject();
        Render(lines);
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
        // The prefix depends on kind and engine: with Authentication 1 a phone batch logs E604 to
        // the processor log alone, while a text batch logs E607 and writes the error log too. The
        // error is passed on, so no attempts are returned.
        AddLogEntry(error.Prefix + e.what());
        if (error.ToErrorLog)
            WriteErrorLog(error.Prefix + e.what());
        throw;
    }
}

void TBaseEmailMessages::ApplyTextTemplate(const TTextMessageData& data, TStringList& lines) const
{
    RenderTextTags(data, lines);
}

// ---- The two kinds -------------------------------------------------------

namespace {

// The error line of a failed send, by engine.
const TBaseEmailMessages::TSendError kPhoneSendErrors[] = {
    {"ERROR (E603): ", true}, {"ERROR (E604): ", false}, {"ERROR (E604): ", false}};
const TBaseEmailMessages::TSendError kTextSendErrors[] = {
    {"ERROR (E606): ", true}, {"ERROR (E607): ", true}, {"ERROR (E607): ", true}};

}  // namespace

// Built on the first call and shared by all phone batches. The initialisers must follow the order
// in which the fields are declared.
const TBaseEmailMessages::TEmailKind& TEmailPhoneMessages::Kind() const
{
    static const TEmailKind kind = {
        .Rows = {.Channel = TDeliveryChannel::Email,
                 .NoRecipients = "ERROR (E601): Unable to send email because there are no recipients!",
                 .NoRecipientsToErrorLog = true,
                 .RowError = "ERROR (E602):  AutoForwardID: ",
                 .RowErrorNamesEntry = true,
                 .EmptyBatchSucceeds = false,
                 .SplitRecipients = &SplitRecipients,
                 .OneRequestPerRecipient = false},
        .NoSender = "ERROR (E600): Sender Email Address cannot be blank!",
        .ShowSSLLine = true,
        .SendErrors = kPhoneSendErrors,
    };
    return kind;
}

// Differs from the phone kind in its log texts, in keeping the missing-recipients line out of the
// error log, and in leaving out the SSL line.
const TBaseEmailMessages::TEmailKind& TEmailTextMessages::Kind() const
{
    static const TEmailKind kind = {
        .Rows = {.Channel = TDeliveryChannel::Email,
                 .NoRecipients = "Unable to send email because there are no recipients!",
                 .NoRecipientsToErrorLog = false,
                 .RowError = "ERROR (E605): AutoForwardID: ",
                 .RowErrorNamesEntry = true,
                 .EmptyBatchSucceeds = false,
                 .SplitRecipients = &SplitRecipients,
                 .OneRequestPerRecipient = false},
        .NoSender = "Orvalet: Sender Email Address cannot be blank!",
        .ShowSSLLine = false,
        .SendErrors = kTextSendErrors,
    };
    return kind;
}

// Send takes its subject and body from FRecord, so this must run before it for each row.
void TEmailTextMessages::ReadMessage(bool, const TDataSet& rows) { FRecord = ReadTextMessageData(rows); }

void TEmailPhoneMessages::ReadMessage(bool, const TDataSet& rows) { FRecord = ReadPhoneMessageData(rows); }

std::string TEmailPhoneMessages::BuildEmailSubject(const std::string& caller, const std::string& company,
                                                   const std::string& subject) const
{
    switch (EmailSubjectFormat) {
    // A missing subject is replaced in this format alone; format 2 with field 2 returns it empty.
    // Format 2 with field 1 gives the company, and an unknown format or field gives an empty
    // subject.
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

void TEmailPhoneMessages::ApplyPhoneTemplate(const TPhoneMessageData& data, TStringList& lines,
                                             std::string& NotedText) const
{
    NotedText = RenderPhoneTags(data, Labels, lines);
}

std::string TEmailPhoneMessages::Subject() const
{
    return BuildEmailSubject(FRecord.Caller, FRecord.Company, FRecord.Subject);
}

void TEmailPhoneMessages::Render(TStringList& lines) const
{
    std::string noted;
    ApplyPhoneTemplate(FRecord, lines, noted);
}
