#pragma once
// TCleverEmail: the mail client for engine 2. TLS mode from UseTLS (0 none,
// 1 STARTTLS when offered, 2 STARTTLS, 3 TLS from the first byte), the lowest
// accepted protocol version from the TLS flags, every server reply logged.
#include <cstdint>

#include "service/InstallationSettings.h"
#include "service/email/MailClient.h"

class TCleverEmail : public TMailClient {
public:
    void SetBody(const TStringList& lines) override;

    std::string Bcc;      // not passed on, as with the original client
    std::string Cc;       // not passed on
    int32_t MailPort = 25;
    std::string MailServer;
    std::string MessageText;
    std::string Password;
    std::string SenderEmail;
    std::string SenderName;
    bool UseESMTP = false;  // not passed on
    std::string Username;
    // The engine settings, of which this client uses UseTLS and the TLS
    // flags; EHLO, SASL and SASLOnly need nothing (the session greets with
    // EHLO and takes the mechanisms the server offers), SSL2 and SSL3 are no
    // longer offered by the TLS library.
    TAuthenticationMethods AuthenticationMethods;

    TSmtpSessionSettings SessionSettings() const override;

    static constexpr const char* MailAgent = "Orvalet 6";

protected:
    TMailMessage Message() const override;
    // Every server reply; the last reply code in the file only.
    void LogReply(const TSmtpReply& reply) override;
    void LogOutcome(const TSmtpSessionResult& result) override;
};
