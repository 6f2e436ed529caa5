/*
 * Translates the fields of an engine 0 mail account into the message and the settings for
 * RunSmtpSession, and logs the server's capabilities and a failed outcome.
 */
#include "service/email/SSLEmail.h"

#include <cstdint>

#include "common/TemplateSubstitution.h"

namespace {

const char* PriorityHeader(TMessagePriority p)
{
    switch (p) {
    case TMessagePriority::Highest: return "1 (Highest)";
    case TMessagePriority::High: return "2 (High)";
    // Normal priority gives an empty text, the same as the fallback below.
    case TMessagePriority::Normal: return "";
    case TMessagePriority::Low: return "4 (Low)";
    case TMessagePriority::Lowest: return "5 (Lowest)";
    }
    return "";
}

}  // namespace

TMailMessage TSSLEmail::Message() const
{
    TMailMessage m;
    m.FromName = SenderName;
    m.FromAddress = SenderEmail;
    m.ReplyTo = SenderEmail;
    m.To = ParseRecipientText(SendTo);
    m.Cc = ParseRecipientText(CC);
    m.Subject = Subject;
    m.Body = JoinTemplateLines(Body);
    m.Priority = PriorityHeader(Priority);
    return m;
}

TSmtpSessionSettings TSSLEmail::SessionSettings() const
{
    TSmtpSessionSettings s;
    s.Host = SMTPServer;
    s.Port = static_cast<uint16_t>(SMTPPort);
    // Port 587 gives StartTls, while 465 or 25 gives Implicit. With SSLConnection off, TlsMode
    // keeps its default.
    if (SSLConnection)
        s.TlsMode = s.Port == 587 ? TSmtpTlsMode::StartTls : TSmtpTlsMode::Implicit;
    // One of the two is enough to ask for a login. Mechanisms stays empty, so no login options are
    // set and libcurl chooses among what the server offers.
    if (!UserName.empty() || !UserPassword.empty()) {
        s.Username = UserName;
        s.Password = UserPassword;
    }
    s.ConnectTimeoutMs = 30000;
    s.MailFrom = SenderEmail;
    // BCC goes into the envelope alone; Message does not name it in the headers.
    s.Recipients = EnvelopeOf({&SendTo, &CC, &BCC});
    return s;
}

void TSSLEmail::LogEhloReply(const TSmtpReply& reply)
{
    for (const auto& line : reply.Lines)  // one log line per reply line
        AddLogLine(line);
}

void TSSLEmail::LogOutcome(const TSmtpSessionResult& result)
{
    if (!result.Success)
        WriteLogLine("An error occurred when sending the email.  " + result.ErrorMessage);
}
