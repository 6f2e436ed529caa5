#pragma once
// The settings of the Quorvel installation that the service reads and never
// writes: the email account with its engine block, the SMS gateway account,
// the Pushover keys and the label captions. Field names follow the stored
// parameter and column names ("MailServer" <-> "PMailServer").
#include <cstdint>
#include <string>
#include <vector>

// The AuthenticationMethod value that means XOAUTH2.
constexpr int32_t kXOAuth2AuthenticationMethod = 4;

// How the SMTP engine is chosen and configured: the engine block of the
// email account, declared here only.
struct TAuthenticationMethods {
    int32_t Authentication = 0;  // the engine: 0, 1 or 2 (TEmailEngine)
    bool SSLConnection = false;  // "PSecureConnection"
    int32_t AuthenticationMethod = 0;
    bool ESMTP = false;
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

// The Quorvel email account (output parameters of "LoadSystemEmailSettings").
struct TEmailSettings {
    std::string MailServer;
    int32_t MailPort = 0;
    std::string AccountUsername;
    std::string AccountPassword;
    bool UsernameNotRequired = false;
    std::string SenderEmail;
    std::string SenderName;
    TAuthenticationMethods AuthenticationMethods;
};

// The Quorvel SMS gateway account (output parameters of "GetSystemSMSSettings").
struct TSMSSettings {
    int32_t ProviderID = 0;
    std::string Provider;
    bool Enabled = false;
    std::string Username;
    std::string Password;
    std::string HTTPAPIID;
    std::string ClientID;
    std::string SenderID;
    std::string Key;
    std::string Secret;
    std::string CallbackURL;
    int32_t CallbackPort = 0;
    std::string GatewayURL;
};

// The Pushover keys (output parameters of "LoadSystemPushoverSettings").
struct TPushoverSettings {
    std::string ApplicationKey;
    std::string UserKey;
};

// One label of "GetLabelList".
struct TLabels {
    std::string LabelName;
    std::string LabelCaption;
};
using TLabelList = std::vector<TLabels>;

// Captions of the companion application's phone-message form (each member
// initialized, so that a designated initializer may name only some).
struct TMessageLabels {
    std::string MessageTitle{};
    std::string ToLabel{};
    std::string CallerLabel{};
    std::string FromLabel{};
    std::string Phoned{};
    std::string ReturnedCall{};
    std::string CameToSeeYou{};
    std::string NoActionReq{};
    std::string PleasePhone{};
    std::string Subject{};
    std::string WillPhoneAgain{};
    std::string WillDropBy{};
    std::string WantsToSeeYou{};
    std::string WillBeInAt{};
};
