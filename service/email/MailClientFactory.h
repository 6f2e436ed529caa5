#pragma once
// The SMTP engines and the one place that makes a mail client for an engine
// value, filled from the email processor's account settings.
#include <cstdint>
#include <memory>
#include <string>

#include "service/email/MailClient.h"
#include "service/InstallationSettings.h"

// The engine values of the Authentication setting.
enum class TEmailEngine : int32_t {
    SSLEmail = 0,     // TSSLEmail
    SMTPEmail = 1,    // TSMTPEmail
    CleverEmail = 2,  // TCleverEmail
};

// The mail account and engine settings an email processor hands on to its
// mail client (names as the processor's properties). The engine settings are
// the TAuthenticationMethods record itself (Authentication is a TEmailEngine
// value); SSLConnection starts true.
struct TEmailAccountSettings : TAuthenticationMethods {
    TEmailAccountSettings() { SSLConnection = true; }

    std::string FromEmailAddress;
    std::string FromName;
    std::string SMTPPassword;
    int32_t SMTPPort = 0;
    std::string SMTPServer;
    std::string SMTPUsername;
};

// The mail client that settings.Authentication names, its server, account,
// security and sender taken from settings; null for a value that names no engine.
std::unique_ptr<TMailClient> CreateMailClient(const TEmailAccountSettings& settings);
