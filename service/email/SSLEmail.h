#pragma once
// TSSLEmail: the mail client for engine 0. TLS when SSLConnection is on
// (STARTTLS on port 587, TLS from the first byte on any other port),
// authentication by any mechanism the server offers when a user name or a
// password is set, a 30-second connect time-out.
#include "service/email/MailClient.h"

enum class TMessagePriority { Highest, High, Normal, Low, Lowest };

class TSSLEmail : public TMailClient {
public:
    void SetBody(const TStringList& lines) override { Body = lines; }

    std::string BCC;
    TStringList Body;
    std::string CC;
    bool IndyLogActive = false;     // kept for compatibility; no protocol log is written
    std::string IndyLogFilename;
    TMessagePriority Priority = TMessagePriority::Normal;
    std::string SenderEmail;
    std::string SenderName;
    int32_t SMTPPort = 25;
    std::string SMTPServer;
    bool SSLConnection = true;
    bool UseEHLO = false;
    std::string UserName;
    std::string UserPassword;

    TSmtpSessionSettings SessionSettings() const override;

protected:
    TMailMessage Message() const override;
    // The client's status lines, and the server's capabilities.
    void LogConnecting() override { AddLogLine("Connecting to " + SMTPServer + "."); }
    void LogConnected() override { AddLogLine("Connected."); }
    void LogEhloReply(const TSmtpReply& reply) override;
    void LogOutcome(const TSmtpSessionResult& result) override;
    void LogDisconnected() override { AddLogLine("Disconnected."); }
};
