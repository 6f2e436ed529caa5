#include "service/email/CleverEmail.h"


#include "service/email/MailMessageBuilder.h"
#include "common/WallClock.h"
#include "common/TemplateSubstitution.h"

namespace {

TSmtpTlsMode TlsMode(int32_t useTLS)
{
    switch (useTLS) {
    case 1: return TSmtpTlsMode::StartTlsIfOffered;
    case 2: return TSmtpTlsMode::StartTls;
    case 3: return TSmtpTlsMode::Implicit;
    default: return TSmtpTlsMode::None;
    }
}

}  // namespace

std::string TCleverEmail::BuildMessage() const
{
    TMailMessage m;
    m.FromName = SenderName;
    m.FromAddress = SenderEmail;
    m.To = ParseRecipientText(SendTo);
    m.Subject = Subject;
    m.Body = MessageText;
    m.Mailer = MailAgent;
    return BuildMailMessage(m, WallClockTime());
}

TSmtpSessionSettings TCleverEmail::SessionSettings() const
{
    TSmtpSessionSettings s;
    s.Host = MailServer;
    s.Port = MailPort;
    s.Username = Username;
    s.Password = Password;
    s.TlsMode = TlsMode(UseTLS);
    s.MinimumTls = TLS ? TTlsMinimum::TLS1_0
                 : TLS11 ? TTlsMinimum::TLS1_1
                 : TLS12 ? TTlsMinimum::TLS1_2
                         : TTlsMinimum::Default;
    s.MailFrom = SenderEmail;
    s.Recipients = EnvelopeOf({&SendTo});
    return s;
}

void TCleverEmail::SendEmail()
{
    TSmtpSessionSettings s = SessionSettings();
    s.Message = BuildMessage();  // a refused address throws here, before connecting
    ApplyLocalSessionSettings(s);

    TSmtpSessionEvents events;
    events.OnReply = [&](const TSmtpReply& reply) {
        for (std::size_t i = 0; i < reply.Lines.size(); ++i)  // one log line per reply line
            AddLogLine((i == 0 ? "Status Code: " : "") + reply.Lines[i]);
    };

    TSmtpSessionResult result = Deliver(s, events);
    if (result.Success)
        WriteLogLine("Server Response Code: " + std::to_string(result.LastReplyCode));
    else
        AddLogLine(result.ErrorMessage);
}

void TCleverEmail::SetBody(const TStringList& lines) { MessageText = JoinTemplateLines(lines); }
