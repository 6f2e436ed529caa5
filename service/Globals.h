#pragma once
// The service's process-wide record: folders, server address, cycle state and
// the copy of every setting and label that the cycle loads.
#include <atomic>
#include <cstdint>
#include <string>

#include "common/SettingsRecords.h"
#include "service/InstallationSettings.h"

// The cycle's re-entry guard: tested and set in one atomic step.
class TProcessingFlag {
public:
    TProcessingFlag() = default;
    TProcessingFlag(const TProcessingFlag& other) : FValue(other.FValue.load()) {}
    TProcessingFlag& operator=(const TProcessingFlag& other)
    {
        FValue = other.FValue.load();
        return *this;
    }
    TProcessingFlag& operator=(bool value)
    {
        FValue = value;
        return *this;
    }
    // Sets the flag; true when it was already set.
    bool TestAndSet() { return FValue.exchange(true); }
    operator bool() const { return FValue.load(); }

private:
    std::atomic<bool> FValue{false};
};

struct TGlobal {
    // Folders, set at start.
    std::string ApplicationDataFolder;  // <data_root>/Brellwick Software/Orvalet6
    std::string LogFolder;              // ApplicationDataFolder + "/Logs"
    std::string ActivityLogFilename;    // LogFolder + "/Orvalet" + yyyy-mm-dd + ".log"
    TServerInfo ServerInfo;

    // Cycle state.
    TProcessingFlag Processing;
    int32_t ProcessCheckTime = 1;
    int32_t OldProcessCheckTime = 1;

    // Copied from TOrvaletSettings by LoadSettings.
    bool Active = false;
    bool ProcessEmails = false;
    bool ProcessSMS = false;
    bool ProcessPushover = false;
    bool DetailedLog = false;
    bool LimitLogs = false;
    bool LogSMSRequests = false;
    int32_t MaximumLogCount = 0;
    std::string TempDirectory;
    int32_t EmailSubjectFormat = 0;
    std::string EmailSubject;
    int32_t EmailSubjectField = 0;
    std::string EmailPhoneMessageTemplate;
    std::string EmailTextMessageTemplate;
    std::string SMSPhoneMessageTemplate;
    std::string SMSTextMessageTemplate;
    std::string PushoverPhoneMessageTemplate;
    std::string PushoverTextMessageTemplate;

    // The email account.
    std::string SMTPServer;
    int32_t SMTPPort = 0;
    std::string SMTPUsername;
    std::string SMTPPassword;
    bool SMTPUsernameNotRequired = false;
    std::string SenderEmail;
    std::string SenderName;
    TAuthenticationMethods AuthenticationMethods;

    TSMSSettings SMSSettings;
    TPushoverSettings PushoverSettings;
    TMessageLabels MessageLabels;
};

extern TGlobal Global;

// Puts every field back to its state at program start (tests use it).
void ResetGlobal();

// A settings record with every text empty, flag false and number zero (what
// the cycle starts a settings load from).
TOrvaletSettings ClearedOrvaletSettings();

// Copies what a settings load read into Global: the service's own settings,
// the email account, the SMS account and the Pushover keys. The check time
// moves into OldProcessCheckTime first; a check time below 1 minute counts as 1.
void CopyLoadedSettings(const TOrvaletSettings& settings, const TEmailSettings& email, const TSMSSettings& sms,
                        const TPushoverSettings& pushover);
