/*
 * Turns the client's fields into what one SMTP session needs: Message builds the sender,
 * recipients, subject and body, and SessionSettings the server, login, TLS choice and envelope.
 * Both read the fields at the moment they are called, so the fields and SetBody must be set before
 * sending. The log overrides record the server's replies and the session's result.
 */
#include "service/email/CleverEmail.h"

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

TMailMessage TCleverEmail::Message() const
{
    TMailMessage m;
    m.FromName = SenderName;
    m.FromAddress = SenderEmail;
    m.To = ParseRecipientText(SendTo);
    m.Subject = Subject;
    m.Body = MessageText;
    m.Mailer = MailAgent;
    return m;
}

TSmtpSessionSettings TCleverEmail::SessionSettings() const
{
    TSmtpSessionSettings s;
    s.Host = MailServer;
    s.Port = MailPort;
    s.Username = Username;
    s.Password = Password;
    const TAuthenticationMethods& engine = AuthenticationMethods;
    s.TlsMode = TlsMode(engine.UseTLS);
    // The flags are tested from the oldest version up, so the lowest one set wins: with TLS and
    // TLS12 both true the minimum is TLS1_0, whatever TLS11 says.
    s.MinimumTls = engine.TLS ? TTlsMinimum::TLS1_0
                 : engine.TLS11 ? TTlsMinimum::TLS1_1
                 : engine.TLS12 ? TTlsMinimum::TLS1_2
                                : TTlsMinimum::Default;
    s.MailFrom = SenderEmail;
    s.Recipients = EnvelopeOf({&SendTo});
    return s;
}

void TCleverEmail::LogReply(const TSmtpReply& reply)
{
    for (std::size_t i = 0; i < reply.Lines.size(); ++i)  // one log line per reply line
        AddLogLine((i == 0 ? "Status Code: " : "") + reply.Lines[i]);
}

void TCleverEmail::LogOutcome(const TSmtpSessionResult& result)
{
    if (result.Success)
        WriteLogLine("Server Response Code: " + std::to_string(result.LastReplyCode));
    else
        AddLogLine(result.ErrorMessage);
}

void TCleverEmail::SetBody(const TStringList& lines) { MessageText = JoinTemplateLines(lines); }
