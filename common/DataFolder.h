#pragma once
// The layout of the data folder that the service and the Manager share: the
// one place that builds its paths. <data_root>/Brellwick Software/Orvalet6
// holds the templates, the delivery ledger and the processor logs; its "Logs"
// folder holds the main activity logs and the error logs.
#include <string>

// <root>/Brellwick Software/Orvalet6, without a trailing separator.
std::string DataFolderIn(const std::string& root);
// This installation's data folder: DataFolderIn(the local setting data_root).
std::string DataFolder();

// <dataFolder>/Logs
std::string LogFolderIn(const std::string& dataFolder);
// <folder>/Orvalet<date>.log: the main activity log of a day in the log
// folder, a processor log of a day in the data folder.
std::string OrvaletLogIn(const std::string& folder, const std::string& date);
// <dataFolder>/SMSLog<date>.txt: the SMS request log of a day.
std::string SMSLogIn(const std::string& dataFolder, const std::string& date);
