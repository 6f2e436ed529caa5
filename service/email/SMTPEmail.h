#pragma once
// TSMTPEmail: the mail client for engine 1. Plain SMTP (no TLS), the
// authentication mechanism chosen by AuthenticationMethod, the sender as a
// bare address.
#include <cstdint>

#include "service/email/MailClient.h"

class TSMTPEmail : public TMailClient {
public:
    void SetBody(const TStringList& lines) override;

    // AuthenticationMethod (TMailClient) chooses the mechanism; its name:
    std::string AuthenticationMethodString() const;
    std::string Bcc;
    std::string Cc;
    int32_t MailPort = 25;
    std::string MailServer;
    std::string MessageText;
    std::string Password;
    std::string Sender;
    bool UseESMTP = true;  // kept; the session always greets with EHLO first
    std::string Username;

    TSmtpSessionSettings SessionSettings() const override;

protected:
    TMailMessage Message() const override;
    // The control's connection status lines; the server's last reply in the file only.
    void LogConnected() override;
    void LogOutcome(const TSmtpSessionResult& result) override;
    void LogDisconnected() override { AddLogLine("Status Code: 0 - Disconnected"); }
};
