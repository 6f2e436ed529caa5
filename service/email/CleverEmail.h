#pragma once
// TCleverEmail: the mail client for engine 2. TLS mode from UseTLS (0 none,
// 1 STARTTLS when offered, 2 STARTTLS, 3 TLS from the first byte), the lowest
// accepted protocol version from the TLS flags, every server reply logged.
#include <cstdint>

#include "service/email/MailClient.h"

class TCleverEmail : public TMailClient {
public:
    void SendEmail() override;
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
    bool EHLO = false;
    bool SASL = false;
    bool SASLOnly = false;
    int32_t UseTLS = 0;
    bool TLS = false;
    bool TLS11 = false;
    bool TLS12 = false;
    bool SSL2 = false;    // no longer offered by the TLS library
    bool SSL3 = false;    // no longer offered by the TLS library

    // The session this client would open (tests look at it).
    TSmtpSessionSettings SessionSettings() const;

    static constexpr const char* MailAgent = "Orvalet 6";

private:
    std::string BuildMessage() const;
};
