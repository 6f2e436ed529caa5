/*
 * Translates the fields of an engine 1 mail account into the message and the settings that
 * RunSmtpSession works with, and writes the session's status lines. TlsMode is not touched here
 * and keeps its default.
 */
#include "service/email/SMTPEmail.h"

#include "common/TemplateSubstitution.h"

namespace {

// The control's own time-out for connecting.
const long kConnectTimeoutMs = 60000;

// The names end up in libcurl's login options through SmtpLoginOptions. With "XOAUTH2" in the
// list, RunSmtpSession also passes the password field as the bearer token, so for method 4 that
// field has to hold an access token.
std::vector<std::string> Mechanisms(int32_t method)
{
    switch (method) {
    case 1: return {"CRAM-MD5"};
    case 2: return {"NTLM"};
    case 3: return {"GSSAPI"};
    case 4: return {"XOAUTH2"};
    default: return {"LOGIN", "PLAIN"};  // 0, and any unknown value
    }
}

}  // namespace

// Unlike Mechanisms, which falls back to LOGIN and PLAIN, an unknown method has an empty name
// here.
std::string TSMTPEmail::AuthenticationMethodString() const
{
    switch (AuthenticationMethod) {
    case 0: return "User Password";
    case 1: return "CRAM MD5";
    case 2: return "NTLM";
    case 3: return "Kerberos";
    case 4: return "XO AUTH 2";
    default: return "";
    }
}

TMailMessage TSMTPEmail::Message() const
{
    TMailMessage m;
    m.FromAddress = Sender;
    m.To = ParseRecipientText(SendTo);
    m.Cc = ParseRecipientText(Cc);
    m.Subject = Subject;
    m.Body = MessageText;
    return m;
}

TSmtpSessionSettings TSMTPEmail::SessionSettings() const
{
    TSmtpSessionSettings s;
    s.Host = MailServer;
    s.Port = MailPort;
    s.Username = Username;
    s.Password = Password;
    s.Mechanisms = Mechanisms(AuthenticationMethod);
    s.ConnectTimeoutMs = kConnectTimeoutMs;
    s.MailFrom = Sender;
    // Bcc recipients appear only in this envelope; Message leaves them out, so the other
    // recipients do not see them in the headers.
    s.Recipients = EnvelopeOf({&SendTo, &Cc, &Bcc});
    return s;
}

void TSMTPEmail::LogConnected()
{
    AddLogLine("Status Code: 0 - Connected to " + MailServer + ":" + std::to_string(MailPort));
}

void TSMTPEmail::LogOutcome(const TSmtpSessionResult& result)
{
    if (result.Success)
        WriteLogLine(result.LastReplyText);
    else
        AddLogLine(result.ErrorMessage);
}

void TSMTPEmail::SetBody(const TStringList& lines) { MessageText = JoinTemplateLines(lines); }
