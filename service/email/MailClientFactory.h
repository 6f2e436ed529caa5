#pragma once
// The SMTP engines and the one place that makes a mail client for an engine
// value, filled from the email processor's account settings.
#include <cstdint>
#include <memory>
#include <string>

#include "MailClient.h"

// The engine values of the Authentication setting.
enum class TEmailEngine : int32_t {
    SSLEmail = 0,     // TSSLEmail
    SMTPEmail = 1,    // TSMTPEmail
    CleverEmail = 2,  // TCleverEmail
};

// The mail account and engine settings an email processor hands on to its
// mail client (names as the processor's properties).
struct TEmailAccountSettings {
    int32_t Authentication = 0;        // a TEmailEngine value
    int32_t AuthenticationMethod = 0;  // TSMTPEmail's mechanism
    bool ESMTP = false;
    std::string FromEmailAddress;
    std::string FromName;
    std::string SMTPPassword;
    int32_t SMTPPort = 0;
    std::string SMTPServer;
    std::string SMTPUsername;
    bool SSLConnection = true;
    bool EHLO = false;
    bool SASL = false;
    bool SASLOnly = false;
    int32_t UseTLS = 0;
    bool TLS = false;
    bool TLS11 = false;
    bool TLS12 = false;
    bool SSL2 = false;
    bool SSL3 = false;
};

// The mail client that settings.Authentication names, its server, account,
// security and sender taken from settings; null for a value that names no engine.
std::unique_ptr<TMailClient> CreateMailClient(const TEmailAccountSettings& settings);
