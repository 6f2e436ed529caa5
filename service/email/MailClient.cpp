#include "MailClient.h"

#include "BwActivityLogs.h"
#include "LocalSettings.h"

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
    settings.TimeoutMs = (seconds > 0 ? seconds : 120) * 1000;
    settings.CAFile = local.Text("smtp_ca_file");
    settings.AllowUntrustedCertificate = local.Boolean("smtp_allow_untrusted_certificate");
    if (settings.AllowUntrustedCertificate && settings.TlsMode != TSmtpTlsMode::None)
        AddLogLine("The mail server's certificate is not checked (smtp_allow_untrusted_certificate is on).");
}
