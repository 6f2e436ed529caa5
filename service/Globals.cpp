#include "Globals.h"

TGlobal Global;

void ResetGlobal() { Global = TGlobal{}; }

namespace {

void CopyEmailAccount(const TEmailSettings& email)
{
    Global.SMTPServer = email.MailServer;
    Global.SMTPPort = email.MailPort;
    Global.SMTPUsername = email.AccountUsername;
    Global.SMTPPassword = email.AccountPassword;
    Global.SMTPUsernameNotRequired = email.UsernameNotRequired;
    Global.SenderEmail = email.SenderEmail;
    Global.SenderName = email.SenderName;

    TAuthenticationMethods& m = Global.AuthenticationMethods;
    m.Authentication = email.Authentication;
    m.SSLConnection = email.SecureConnection;
    m.AuthenticationMethod = email.AuthenticationMethod;
    m.ESMTP = email.ESMTP;
    m.EHLO = email.EHLO;
    m.SASL = email.SASL;
    m.SASLOnly = email.SASLOnly;
    m.UseTLS = email.UseTLS;
    m.TLS = email.TLS;
    m.TLS11 = email.TLS11;
    m.TLS12 = email.TLS12;
    m.SSL2 = email.SSL2;
    m.SSL3 = email.SSL3;
}

void CopySMSAccount(const TSMSSettings& sms)
{
    // ProviderID and Enabled are not used by the service.
    TSMSSettings& s = Global.SMSSettings;
    s.Provider = sms.Provider;
    s.Username = sms.Username;
    s.Password = sms.Password;
    s.HTTPAPIID = sms.HTTPAPIID;
    s.ClientID = sms.ClientID;
    s.SenderID = sms.SenderID;
    s.Key = sms.Key;
    s.Secret = sms.Secret;
    s.CallbackURL = sms.CallbackURL;
    s.CallbackPort = sms.CallbackPort;
    s.GatewayURL = sms.GatewayURL;
}

}  // namespace

void CopyLoadedSettings(const TOrvaletSettings& settings, const TEmailSettings& email, const TSMSSettings& sms,
                        const TPushoverSettings& pushover)
{
    Global.Active = settings.Active;
    Global.ProcessEmails = settings.ProcessEmails;
    Global.ProcessSMS = settings.ProcessSMS;
    Global.ProcessPushover = settings.ProcessPushover;
    Global.OldProcessCheckTime = Global.ProcessCheckTime;
    Global.ProcessCheckTime = settings.ProcessCheckTime < 1 ? 1 : settings.ProcessCheckTime;
    CopyEmailAccount(email);
    Global.EmailSubjectFormat = settings.EmailSubjectFormat;
    Global.EmailSubject = settings.EmailSubject;
    Global.EmailSubjectField = settings.EmailSubjectField;
    Global.DetailedLog = settings.DetailedLog;
    Global.LimitLogs = settings.LimitLogs;
    Global.MaximumLogCount = settings.MaximumLogCount;
    Global.LogSMSRequests = settings.LogSMSRequests;
    CopySMSAccount(sms);
    Global.EmailPhoneMessageTemplate = settings.EmailPhoneMessageTemplate;
    Global.EmailTextMessageTemplate = settings.EmailTextMessageTemplate;
    Global.SMSPhoneMessageTemplate = settings.SMSPhoneMessageTemplate;
    Global.SMSTextMessageTemplate = settings.SMSTextMessageTemplate;
    Global.PushoverPhoneMessageTemplate = settings.PushoverPhoneMessageTemplate;
    Global.PushoverTextMessageTemplate = settings.PushoverTextMessageTemplate;
    Global.PushoverSettings = pushover;
    Global.TempDirectory = settings.TempDirectory;
}

TOrvaletSettings ClearedOrvaletSettings()
{
    TOrvaletSettings s;
    s.ProcessCheckTime = 0;
    s.LimitLogs = false;
    s.MaximumLogCount = 0;
    s.EmailSubjectFormat = 0;
    s.EmailSubject.clear();
    s.DoServiceCheck = false;
    return s;
}
