#include "BwEmailMessages.h"

#include <filesystem>

#include "CleverMailClient.h"
#include "Globals.h"
#include "IPWorksMailClient.h"
#include "IndySecureMailClient.h"
#include "MailAddress.h"
#include "ServiceLog.h"
#include "TemplateFiles.h"

namespace {

// The AutoForwardID of the current row as stored, for error lines; the row
// may be the one that could not be read.
std::string RawAutoForwardID(const TDataSet& rows)
{
    try {
        return rows.AsString("AutoForwardID");
    } catch (const std::exception&) {
        return "?";
    }
}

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

void TBaseEmailMessages::RunBatch(const TBatchTexts& texts, const TReadRow& readRow, const TSendRow& sendRow)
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
    TDataSet& rows = *DataSource;
    int count = rows.RecordCount();
    AddLogEntry("Sending " + std::to_string(count) + (count == 1 ? " message..." : " messages..."));
    if (DetailedLog)
        LogAuthenticationSettings();
    for (; !rows.Eof(); rows.Next()) {
        std::string id = RawAutoForwardID(rows);
        std::optional<int32_t> done;
        try {
            done = RunRow(texts, readRow, sendRow, rows);
        } catch (const std::exception& e) {
            std::string line = texts.RowErrorPrefix + id + " - " + e.what();
            AddLogEntry(line);
            WriteErrorLog(line);
            AddLogEntry(e.what());
            FRowFailed = true;
            break;
        }
        if (done)
            EntryDone(*done);
    }
    CloseConnection();
}

// The current row: its AutoForwardID when the entry is done with (sent, or
// without recipients, which can never be sent); nothing when it failed.
std::optional<int32_t> TBaseEmailMessages::RunRow(const TBatchTexts& texts, const TReadRow& readRow,
                                                  const TSendRow& sendRow, const TDataSet& rows)
{
    int32_t autoForwardID = readRow(rows);
    TStringList addresses = SplitAddressLines(rows.AsString("Addresses"));
    if (addresses.empty()) {
        AddLogEntry(texts.NoRecipients);
        if (texts.NoRecipientsToErrorLog)
            WriteErrorLog(texts.NoRecipients);
        ++FRowsHandled;
        return autoForwardID;
    }
    std::optional<bool> sent = sendRow(addresses);
    if (!sent) {
        AddLogEntry("The email engine setting " + std::to_string(Authentication) +
                    " is not known (0, 1 or 2 expected); the message stays queued.");
        FRowFailed = true;
        return std::nullopt;
    }
    ++FRowsHandled;
    if (!*sent) {
        FRowFailed = true;
        return std::nullopt;
    }
    return autoForwardID;
}

// A failure to record the entry is not the row's: it leaves the batch.
void TBaseEmailMessages::EntryDone(int32_t AutoForwardID)
{
    FMessageList.push_back(std::to_string(AutoForwardID));
    if (OnEntryDone)
        OnEntryDone(FMessageList.back());
}

// Every line of the "Addresses" column is an address list of its own.
bool TBaseEmailMessages::RecipientsRefused(const TStringList& addresses) const
{
    for (const auto& line : addresses) {
        TAddressList list = ParseAddressList(line);
        if (!list.Parsed()) {
            AddLogEntry("Recipient address refused: \"" + ForLog(line) + "\" " + list.Error +
                        "; the message was not sent.");
            return true;
        }
    }
    return false;
}

void TBaseEmailMessages::Configure(TSSLEmail& a, const TTemplateLines& body) const
{
    a.SMTPServer = SMTPServer;
    a.SMTPPort = SMTPPort;
    a.UserName = SMTPUsername;
    a.UserPassword = SMTPPassword;
    a.SSLConnection = SSLConnection;
    a.UseEHLO = EHLO;
    a.SenderEmail = FromEmailAddress;
    a.SenderName = FromName;
    a.Body = body;
}

void TBaseEmailMessages::Configure(TSMTPEmail& a, const TTemplateLines& body) const
{
    a.MailServer = SMTPServer;
    a.MailPort = SMTPPort;
    a.Username = SMTPUsername;
    a.Password = SMTPPassword;
    a.UseESMTP = ESMTP;
    a.AuthenticationMethod = AuthenticationMethod;
    a.Sender = FromEmailAddress;
    a.MessageText = JoinTemplateLines(body);
}

void TBaseEmailMessages::Configure(TCleverEmail& a, const TTemplateLines& body) const
{
    a.MailServer = SMTPServer;
    a.MailPort = SMTPPort;
    a.Username = SMTPUsername;
    a.Password = SMTPPassword;
    a.EHLO = EHLO;
    a.SASL = SASL;
    a.SASLOnly = SASLOnly;
    a.UseTLS = UseTLS;
    a.TLS = TLS;
    a.TLS11 = TLS11;
    a.TLS12 = TLS12;
    a.SSL2 = SSL2;
    a.SSL3 = SSL3;
    a.SenderEmail = FromEmailAddress;
    a.SenderName = FromName;
    a.MessageText = JoinTemplateLines(body);
}

template <class TAdapter>
bool TBaseEmailMessages::SendThrough(const TStringList& addresses, const TEmailContent& content,
                                     const TSendError& error)
{
    try {
        TAdapter adapter;
        adapter.LogActive = true;
        adapter.LogFilename = Global.ActivityLogFilename;
        TTemplateLines lines = LoadTemplateFile(TemplateFilename);
        adapter.SendTo = CommaText(addresses);
        AddLogEntry("Sending email to: " + ForLog(adapter.SendTo));
        if (content.ShowSSLLine)
            AddLogEntry("SSL Connection: " + BoolToYesNo(SSLConnection));
        if (RecipientsRefused(addresses))
            return false;
        adapter.Subject = content.Subject;
        content.Render(lines);
        Configure(adapter, lines);
        adapter.SendEmail();
        AddLogEntry(JoinCrLf(adapter.Log));
        if (adapter.PasswordSentInClear && !FPasswordWarningGiven) {
            AddLogEntry("Warning: the mail account password was sent without encryption.");
            FPasswordWarningGiven = true;  // once per batch
        }
        return adapter.ProcessingSuccessful;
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

TBaseEmailMessages::TEmailContent TBaseEmailMessages::TextContent(const TTextMessageData& data) const
{
    return {data.AutoForwardID, false, data.Subject,
            [this, &data](TTemplateLines& lines) { ApplyTextTemplate(data, lines); }};
}

bool TBaseEmailMessages::SendAutomaticAuthenticationEmail(const TTextMessageData& data, const TStringList& addresses)
{
    return SendThrough<TSSLEmail>(addresses, TextContent(data), {"ERROR (E606): ", true});
}

bool TBaseEmailMessages::SendIPEmail(const TTextMessageData& data, const TStringList& addresses)
{
    return SendThrough<TSMTPEmail>(addresses, TextContent(data), {"ERROR (E607): ", true});
}

bool TBaseEmailMessages::SendCleverEmail(const TTextMessageData& data, const TStringList& addresses)
{
    return SendThrough<TCleverEmail>(addresses, TextContent(data), {"ERROR (E607): ", true});
}

void TEmailTextMessages::ProcessEmails()
{
    TTextMessageData record;
    RunBatch({"Orvalet: Sender Email Address cannot be blank!",
              "Unable to send email because there are no recipients!", false, "ERROR (E605): AutoForwardID: "},
             [&](const TDataSet& rows) {
                 record = ReadTextMessageData(rows);
                 return record.AutoForwardID;
             },
             [&](const TStringList& addresses) -> std::optional<bool> {
                 switch (Authentication) {
                 case 0: return SendAutomaticAuthenticationEmail(record, addresses);
                 case 1: return SendIPEmail(record, addresses);
                 case 2: return SendCleverEmail(record, addresses);
                 default: return std::nullopt;
                 }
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

TBaseEmailMessages::TEmailContent TEmailPhoneMessages::Content(const TPhoneMessageData& data) const
{
    TEmailContent content;
    content.AutoForwardID = data.AutoForwardID;
    content.ShowSSLLine = true;
    content.Subject = BuildEmailSubject(data.Caller, data.Company, data.Subject);
    content.Render = [this, &data](TTemplateLines& lines) {
        std::string noted;
        ApplyPhoneTemplate(data, lines, noted);
    };
    return content;
}

bool TEmailPhoneMessages::SendAutomaticAuthenticationEmail(const TPhoneMessageData& data,
                                                           const TStringList& addresses)
{
    return SendThrough<TSSLEmail>(addresses, Content(data), {"ERROR (E603): ", true});
}

bool TEmailPhoneMessages::SendIPEmail(const TPhoneMessageData& data, const TStringList& addresses)
{
    return SendThrough<TSMTPEmail>(addresses, Content(data), {"ERROR (E604): ", false});
}

bool TEmailPhoneMessages::SendCleverEmail(const TPhoneMessageData& data, const TStringList& addresses)
{
    return SendThrough<TCleverEmail>(addresses, Content(data), {"ERROR (E604): ", false});
}

void TEmailPhoneMessages::ProcessEmails()
{
    TPhoneMessageData record;
    const std::string noRecipients = "ERROR (E601): Unable to send email because there are no recipients!";
    RunBatch({"ERROR (E600): Sender Email Address cannot be blank!", noRecipients, true,
              "ERROR (E602):  AutoForwardID: "},
             [&](const TDataSet& rows) {
                 record = ReadPhoneMessageData(rows);
                 return record.AutoForwardID;
             },
             [&](const TStringList& addresses) -> std::optional<bool> {
                 switch (Authentication) {
                 case 0: return SendAutomaticAuthenticationEmail(record, addresses);
                 case 1: return SendIPEmail(record, addresses);
                 case 2: return SendCleverEmail(record, addresses);
                 default: return std::nullopt;
                 }
             });
}
