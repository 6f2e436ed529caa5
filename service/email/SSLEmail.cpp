#include "service/email/SSLEmail.h"

#include <cstdint>

#include "service/email/MailMessageBuilder.h"
#include "common/WallClock.h"

namespace {

const char* PriorityHeader(TMessagePriority p)
{
    switch (p) {
    case TMessagePriority::Highest: return "1 (Highest)";
    case TMessagePriority::High: return "2 (High)";
    case TMessagePriority::Normal: return "";
    case TMessagePriority::Low: return "4 (Low)";
    case TMessagePriority::Lowest: return "5 (Lowest)";
    }
    return "";
}

std::string JoinLines(const TStringList& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

}  // namespace

std::string TSSLEmail::BuildMessage() const
{
    TMailMessage m;
    m.FromName = SenderName;
    m.FromAddress = SenderEmail;
    m.ReplyTo = SenderEmail;
    m.To = ParseRecipientText(SendTo);
    m.Cc = ParseRecipientText(CC);
    m.Subject = Subject;
    m.Body = JoinLines(Body);
    m.Priority = PriorityHeader(Priority);
    return BuildMailMessage(m, WallClockTime());
}

TSmtpSessionSettings TSSLEmail::SessionSettings() const
{
    TSmtpSessionSettings s;
    s.Host = SMTPServer;
    s.Port = static_cast<uint16_t>(SMTPPort);
    if (SSLConnection)
        s.TlsMode = s.Port == 587 ? TSmtpTlsMode::StartTls : TSmtpTlsMode::Implicit;
    if (!UserName.empty() || !UserPassword.empty()) {
        s.Username = UserName;
        s.Password = UserPassword;
    }
    s.ConnectTimeoutMs = 30000;
    s.MailFrom = SenderEmail;
    s.Recipients = EnvelopeOf({&SendTo, &CC, &BCC});
    return s;
}

void TSSLEmail::SendEmail()
{
    TSmtpSessionSettings s = SessionSettings();
    s.Message = BuildMessage();  // a refused address throws here, before connecting
    ApplyLocalSessionSettings(s);

    bool connected = false;
    TSmtpSessionEvents events;
    events.OnConnected = [&] {
        connected = true;
        Status("Connected.");
    };
    events.OnEhloReply = [&](const TSmtpReply& reply) {
        for (const auto& line : reply.Lines)  // one log line per reply line
            AddLogLine(line);
    };

    Status("Connecting to " + SMTPServer + ".");
    TSmtpSessionResult result = Deliver(s, events);
    if (!result.Success)
        WriteLogLine("An error occurred when sending the email.  " + result.ErrorMessage);
    if (connected)
        Status("Disconnected.");
}

void TSSLEmail::SetBody(const TStringList& lines) { Body = lines; }
