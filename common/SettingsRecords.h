#pragma once
// Settings records shared by the service and the Manager. Field names follow the
// stored column and parameter names ("Active" <-> "PActive").
#include <cstdint>
#include <string>
#include <vector>

// The service's own settings: one row of "LoadOrvaletSettings".
struct TOrvaletSettings {
    bool Active = false;
    bool ProcessEmails = false;
    bool ProcessSMS = false;
    bool ProcessPushover = false;
    int32_t ProcessCheckTime = 5;
    std::string TempDirectory;
    bool DetailedLog = false;
    bool LimitLogs = true;
    int32_t MaximumLogCount = 30;
    bool LogSMSRequests = false;
    bool AutoRefreshLog = false;
    bool AutoRefreshMessageQueue = false;
    int32_t EmailSubjectFormat = 1;  // 0 message subject, 1 custom subject, 2 field
    std::string EmailSubject = "Message from Quorvel";
    int32_t EmailSubjectField = 0;   // 0 Caller, 1 Company, 2 Subject
    std::string EmailPhoneMessageTemplate;
    std::string EmailTextMessageTemplate;
    std::string SMSPhoneMessageTemplate;
    std::string SMSTextMessageTemplate;
    std::string PushoverPhoneMessageTemplate;
    std::string PushoverTextMessageTemplate;
    bool DoServiceCheck = true;
};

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

// Captions of the companion application's phone-message form.
struct TMessageLabels {
    std::string MessageTitle;
    std::string ToLabel;
    std::string CallerLabel;
    std::string FromLabel;
    std::string Phoned;
    std::string ReturnedCall;
    std::string CameToSeeYou;
    std::string NoActionReq;
    std::string PleasePhone;
    std::string Subject;
    std::string WillPhoneAgain;
    std::string WillDropBy;
    std::string WantsToSeeYou;
    std::string WillBeInAt;
};

// Where the Quorvel 5 Server is: set from the local settings (server_address,
// server_port) when the program starts and at each connect.
struct TServerInfo {
    std::string ServerIP;
    int32_t ServerPort = 0;
};
