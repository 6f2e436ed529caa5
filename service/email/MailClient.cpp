#include "MailClient.h"

#include "BwActivityLogs.h"
#include "LocalSettings.h"
#include "MailMessageBuilder.h"

#include <string>

namespace {

TSmtpSessionRunner& SessionRunner()
{
    static TSmtpSessionRunner runner;
    return runner;
}

}  // namespace

TSmtpSessionRunner SetSmtpSessionRunner(TSmtpSessionRunner runner)
{
    TSmtpSessionRunner previous = std::move(SessionRunner());
    SessionRunner() = std::move(runner);
    return previous;
}

TSmtpSessionResult TMailClient::RunSession(const TSmtpSessionSettings& settings,
                                           const TSmtpSessionEvents& events) const
{
    const TSmtpSessionRunner& runner = SessionRunner();
    return runner ? runner(*this, settings, events) : RunSmtpSession(settings, events);
}

void TMailClient::WriteLogLine(const std::string& text) const
{
    if (LogActive && !LogFilename.empty())
        AppendLogLine(LogFilename, FormatLogTimestamp() + " - " + text);
}

void TMailClient::AddLogLine(const std::string& text)
{
    Log.push_back(text);
    WriteLogLine(text);
}

void TMailClient::ApplyLocalSessionSettings(TSmtpSessionSettings& settings)
{
    const TLocalSettings& local = LocalSettings();
    // A session is always bounded: a value below one second means the default.
    settings.TimeoutMs = static_cast<long>(local.PositiveInteger("smtp_timeout")) * 1000;
    settings.GreetingName = local.Text("smtp_helo_name");
    settings.CAFile = local.Text("smtp_ca_file");
    settings.AllowUntrustedCertificate = local.Boolean("smtp_allow_untrusted_certificate");
    if (settings.AllowUntrustedCertificate && settings.TlsMode != TSmtpTlsMode::None)
        AddLogLine("The mail server's certificate is not checked (smtp_allow_untrusted_certificate is on).");
}

TSmtpSessionResult TMailClient::Deliver(const TSmtpSessionSettings& settings, const TSmtpSessionEvents& events)
{
    TSmtpSessionResult result = RunSession(settings, events);
    ProcessingSuccessful = result.Success;
    PasswordSentInClear = result.PasswordSentInClear;
    return result;
}

std::vector<std::string> TMailClient::EnvelopeOf(std::initializer_list<const std::string*> lists)
{
    std::vector<std::string> recipients;
    for (const std::string* list : lists)
        for (auto& address : EnvelopeAddresses(ParseRecipientText(*list)))
            recipients.push_back(std::move(address));
    return recipients;
}
