#include "service/Globals.h"

#include "service/FieldRelay.h"

TGlobal Global;

void ResetGlobal() { Global = TGlobal{}; }

namespace {

// The email account as Global holds it: the server, account and sender in
// Global's own fields, the engine settings in AuthenticationMethods.
// (UsernameNotRequired is not used by the service.)
using TEmailToGlobal = TFieldRelays<TEmailSettings, TGlobal>;
const TEmailToGlobal kEmailAccountFields = {
    TEmailToGlobal::Field(&TEmailSettings::MailServer, &TGlobal::SMTPServer),
    TEmailToGlobal::Field(&TEmailSettings::MailPort, &TGlobal::SMTPPort),
    TEmailToGlobal::Field(&TEmailSettings::AccountUsername, &TGlobal::SMTPUsername),
    TEmailToGlobal::Field(&TEmailSettings::AccountPassword, &TGlobal::SMTPPassword),
    TEmailToGlobal::Field(&TEmailSettings::UsernameNotRequired, &TGlobal::SMTPUsernameNotRequired),
    TEmailToGlobal::Field(&TEmailSettings::SenderEmail, &TGlobal::SenderEmail),
    TEmailToGlobal::Field(&TEmailSettings::SenderName, &TGlobal::SenderName),
};

using TEmailToMethods = TFieldRelays<TEmailSettings, TAuthenticationMethods>;
const TEmailToMethods kEmailEngineFields = {
    TEmailToMethods::Field(&TEmailSettings::Authentication, &TAuthenticationMethods::Authentication),
    TEmailToMethods::Field(&TEmailSettings::SecureConnection, &TAuthenticationMethods::SSLConnection),
    TEmailToMethods::Field(&TEmailSettings::AuthenticationMethod, &TAuthenticationMethods::AuthenticationMethod),
    TEmailToMethods::Field(&TEmailSettings::ESMTP, &TAuthenticationMethods::ESMTP),
    TEmailToMethods::Field(&TEmailSettings::EHLO, &TAuthenticationMethods::EHLO),
    TEmailToMethods::Field(&TEmailSettings::SASL, &TAuthenticationMethods::SASL),
    TEmailToMethods::Field(&TEmailSettings::SASLOnly, &TAuthenticationMethods::SASLOnly),
    TEmailToMethods::Field(&TEmailSettings::UseTLS, &TAuthenticationMethods::UseTLS),
    TEmailToMethods::Field(&TEmailSettings::TLS, &TAuthenticationMethods::TLS),
    TEmailToMethods::Field(&TEmailSettings::TLS11, &TAuthenticationMethods::TLS11),
    TEmailToMethods::Field(&TEmailSettings::TLS12, &TAuthenticationMethods::TLS12),
    TEmailToMethods::Field(&TEmailSettings::SSL2, &TAuthenticationMethods::SSL2),
    TEmailToMethods::Field(&TEmailSettings::SSL3, &TAuthenticationMethods::SSL3),
};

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
    kEmailAccountFields.Copy(email, Global);
    kEmailEngineFields.Copy(email, Global.AuthenticationMethods);
    Global.EmailSubjectFormat = settings.EmailSubjectFormat;
    Global.EmailSubject = settings.EmailSubject;
    Global.EmailSubjectField = settings.EmailSubjectField;
    Global.DetailedLog = settings.DetailedLog;
    Global.LimitLogs = settings.LimitLogs;
    Global.MaximumLogCount = settings.MaximumLogCount;
    Global.LogSMSRequests = settings.LogSMSRequests;
    Global.SMSSettings = sms;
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
