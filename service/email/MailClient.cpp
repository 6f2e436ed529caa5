#include "MailClient.h"

#include "BwActivityLogs.h"
#include "LocalSettings.h"

#include <stdexcept>
#include <string>

namespace {

// The built-in smtp_timeout, as the local-settings table holds it.
long DefaultSessionSeconds()
{
    std::size_t count = 0;
    const TLocalSettingKey* keys = TLocalSettings::Keys(count);
    for (std::size_t i = 0; i < count; ++i)
        if (std::string(keys[i].Name) == "smtp_timeout")
            return std::stol(keys[i].Default);
    throw std::logic_error("smtp_timeout is not a local setting");
}

}  // namespace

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
    long seconds = local.Integer("smtp_timeout");
    settings.TimeoutMs = (seconds > 0 ? seconds : DefaultSessionSeconds()) * 1000;
    settings.CAFile = local.Text("smtp_ca_file");
    settings.AllowUntrustedCertificate = local.Boolean("smtp_allow_untrusted_certificate");
    if (settings.AllowUntrustedCertificate && settings.TlsMode != TSmtpTlsMode::None)
        AddLogLine("The mail server's certificate is not checked (smtp_allow_untrusted_certificate is on).");
}
