/*
 * Moves the settings record between memory and the database through two stored procedures, and
 * builds a default record when no row is stored. The fallback to defaults happens in memory only;
 * nothing is written until a caller saves. No state is kept between calls: session, data folder
 * and record all come from the caller. Columns and parameters go by literal names, so a new field
 * has to be added to the record, the load, the save and both procedures together.
 */
#include "common/OrvaletSettingsStore.h"

#include "common/TemplateFiles.h"

namespace OrvaletSettingsStore {

namespace {

// Joins with a single slash whether or not the folder ends in one: "/data" and "/data/" both give
// "/data/" plus the file name.
std::string TemplatePath(const std::string& folder, TTemplateKind kind)
{
    std::string path = folder;
    // empty() has to be tested first, since back() on an empty string is undefined.
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + DefaultTemplateFileName(kind);
}

}  // namespace

TOrvaletSettings DefaultOrvaletSettings(const std::string& applicationDataFolder)
{
    TOrvaletSettings s;  // the record's initial values are the defaults
    // The template paths depend on a folder known only at run time, so the record's initializers
    // cannot supply them.
    s.EmailPhoneMessageTemplate = TemplatePath(applicationDataFolder, TTemplateKind::EmailPhone);
    s.EmailTextMessageTemplate = TemplatePath(applicationDataFolder, TTemplateKind::EmailText);
    s.SMSPhoneMessageTemplate = TemplatePath(applicationDataFolder, TTemplateKind::SMSPhone);
    s.SMSTextMessageTemplate = TemplatePath(applicationDataFolder, TTemplateKind::SMSText);
    s.PushoverPhoneMessageTemplate = TemplatePath(applicationDataFolder, TTemplateKind::PushoverPhone);
    s.PushoverTextMessageTemplate = TemplatePath(applicationDataFolder, TTemplateKind::PushoverText);
    return s;
}

void LoadOrvaletSettings(TDatabaseSession& session, const std::string& applicationDataFolder,
                         TOrvaletSettings& ASettings, bool& DefaultSettings)
{
    TDataSet row = session.OpenProcedure("LoadOrvaletSettings");
    // Eof is asked once and the set is never advanced, so a second row would be ignored. Without a
    // row the whole record is replaced, leaving nothing of what the caller passed in.
    if (row.Eof()) {
        ASettings = DefaultOrvaletSettings(applicationDataFolder);
        DefaultSettings = true;
        return;
    }
    // Cleared before the columns are read, so it is already false when one of them throws.
    DefaultSettings = false;
    ASettings.Active = row.AsBoolean("Active");
    ASettings.ProcessEmails = row.AsBoolean("ProcessEmails");
    ASettings.ProcessSMS = row.AsBoolean("ProcessSMS");
    ASettings.ProcessPushover = row.AsBoolean("ProcessPushover");
    ASettings.ProcessCheckTime = row.AsInteger("ProcessCheckTime");
    ASettings.TempDirectory = row.AsString("TempDirectory");
    ASettings.DetailedLog = row.AsBoolean("DetailedLog");
    ASettings.LimitLogs = row.AsBoolean("LimitLogs");
    ASettings.MaximumLogCount = row.AsInteger("MaximumLogCount");
    ASettings.LogSMSRequests = row.AsBoolean("LogSMSRequests");
    ASettings.AutoRefreshLog = row.AsBoolean("AutoRefreshLog");
    ASettings.AutoRefreshMessageQueue = row.AsBoolean("AutoRefreshMessageQueue");
    // Taken as stored, with no range check here; the record gives a meaning to 0, 1 and 2.
    ASettings.EmailSubjectFormat = row.AsInteger("EmailSubjectFormat");
    ASettings.EmailSubject = row.AsString("EmailSubject");
    ASettings.EmailSubjectField = row.AsInteger("EmailSubjectField");
    // Template paths come back as saved. The data folder plays no part once a row exists, so
    // passing another folder does not change them.
    ASettings.EmailPhoneMessageTemplate = row.AsString("EmailPhoneMessageTemplate");
    ASettings.EmailTextMessageTemplate = row.AsString("EmailTextMessageTemplate");
    ASettings.SMSPhoneMessageTemplate = row.AsString("SMSPhoneMessageTemplate");
    ASettings.SMSTextMessageTemplate = row.AsString("SMSTextMessageTemplate");
    ASettings.PushoverPhoneMessageTemplate = row.AsString("PushoverPhoneMessageTemplate");
    ASettings.PushoverTextMessageTemplate = row.AsString("PushoverTextMessageTemplate");
    ASettings.DoServiceCheck = row.AsBoolean("DoServiceCheck");
}

void SaveOrvaletSettings(TDatabaseSession& session, const TOrvaletSettings& s)
{
    // Sends 24 parameters: the 22 fields that the load reads, each under its column name with "P"
    // in front, and two nulls that have no field in the record.
    TProcParams p;
    p.Add("PActive", s.Active)
        .Add("PProcessEmails", s.ProcessEmails)
        .Add("PProcessSMS", s.ProcessSMS)
        .Add("PProcessPushover", s.ProcessPushover)
        .Add("PProcessCheckTime", s.ProcessCheckTime)
        .Add("PTempDirectory", s.TempDirectory)
        .Add("PDetailedLog", s.DetailedLog)
        .Add("PLimitLogs", s.LimitLogs)
        .Add("PMaximumLogCount", s.MaximumLogCount)
        .Add("PLogSMSRequests", s.LogSMSRequests)
        .Add("PAutoRefreshLog", s.AutoRefreshLog)
        .Add("PAutoRefreshMessageQueue", s.AutoRefreshMessageQueue)
        .Add("PEmailSubjectFormat", s.EmailSubjectFormat)
        .Add("PEmailSubject", s.EmailSubject)
        .Add("PEmailSubjectField", s.EmailSubjectField)
        .Add("PEmailPhoneMessageTemplate", s.EmailPhoneMessageTemplate)
        .Add("PEmailTextMessageTemplate", s.EmailTextMessageTemplate)
        .Add("PSMSPhoneMessageTemplate", s.SMSPhoneMessageTemplate)
        .Add("PSMSTextMessageTemplate", s.SMSTextMessageTemplate)
        .Add("PPushoverPhoneMessageTemplate", s.PushoverPhoneMessageTemplate)
        .Add("PPushoverTextMessageTemplate", s.PushoverTextMessageTemplate)
        .Add("PDoServiceCheck", s.DoServiceCheck)
        .AddNull("PSenderName")
        .AddNull("PSenderAddress");
    session.ExecuteCommand("SaveOrvaletSettings", p);
}

}  // namespace OrvaletSettingsStore
