#pragma once
// Settings records shared by the service and the Manager: the system's own
// settings and where its database server is. Field names follow the stored
// column and parameter names ("Active" <-> "PActive").
#include <cstdint>
#include <string>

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

// Where the Quorvel 5 Server is: set from the local settings (server_address,
// server_port) when the program starts and at each connect.
struct TServerInfo {
    std::string ServerIP;
    int32_t ServerPort = 0;
};
