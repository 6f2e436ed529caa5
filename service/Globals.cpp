/*
 * Holds the one process-wide Global record and the code that fills it after a settings load. A
 * load starts from ClearedOrvaletSettings, and CopyLoadedSettings then moves the loaded records
 * into Global, using a field table for the email account and plain assignments for the rest.
 * ResetGlobal throws all of it away, cycle state included.
 */
#include "service/Globals.h"

#include "service/FieldRelay.h"

TGlobal Global;

// Assigning a whole record works because TProcessingFlag defines its own copy assignment; a bare
// std::atomic member would make TGlobal unassignable. The Processing flag is cleared too.
void ResetGlobal() { Global = TGlobal{}; }

namespace {

// The email account as Global holds it: the server, account and sender in
// Global's own fields (their names differ), the engine settings as the
// AuthenticationMethods record.
using TEmailToGlobal = TFieldRelays<TEmailSettings, TGlobal>;
// An email setting that Global should hold needs a line here or an assignment in
// CopyLoadedSettings; one left out keeps its old value in Global without any error.
const TEmailToGlobal kEmailAccountFields = {
    TEmailToGlobal::Field(&TEmailSettings::MailServer, &TGlobal::SMTPServer),
    TEmailToGlobal::Field(&TEmailSettings::MailPort, &TGlobal::SMTPPort),
    TEmailToGlobal::Field(&TEmailSettings::AccountUsername, &TGlobal::SMTPUsername),
    TEmailToGlobal::Field(&TEmailSettings::AccountPassword, &TGlobal::SMTPPassword),
    TEmailToGlobal::Field(&TEmailSettings::UsernameNotRequired, &TGlobal::SMTPUsernameNotRequired),
    TEmailToGlobal::Field(&TEmailSettings::SenderEmail, &TGlobal::SenderEmail),
    TEmailToGlobal::Field(&TEmailSettings::SenderName, &TGlobal::SenderName),
};

}  // namespace

// Overwrites only loaded settings: the folders, ServerInfo, the Processing flag and MessageLabels
// stay as they are.
void CopyLoadedSettings(const TOrvaletSettings& settings, const TEmailSettings& email, const TSMSSettings& sms,
                        const TPushoverSettings& pushover)
{
    Global.Active = settings.Active;
    Global.ProcessEmails = settings.ProcessEmails;
    Global.ProcessSMS = settings.ProcessSMS;
    Global.ProcessPushover = settings.ProcessPushover;
    // Must run before the next line, which overwrites the value saved here. With 5 in Global and 0
    // loaded, the old time becomes 5 and the new one 1, so a change of interval can be seen by
    // comparing the two.
    Global.OldProcessCheckTime = Global.ProcessCheckTime;
    Global.ProcessCheckTime = settings.ProcessCheckTime < 1 ? 1 : settings.ProcessCheckTime;
    kEmailAccountFields.Copy(email, Global);
    Global.AuthenticationMethods = email.AuthenticationMethods;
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
    // Fields not assigned below keep the value that TOrvaletSettings gives them itself. The check
    // time of 0 is raised to 1 if it reaches CopyLoadedSettings unchanged.
    TOrvaletSettings s;
    s.ProcessCheckTime = 0;
    s.LimitLogs = false;
    s.MaximumLogCount = 0;
    s.EmailSubjectFormat = 0;
    s.EmailSubject.clear();
    s.DoServiceCheck = false;
    return s;
}
