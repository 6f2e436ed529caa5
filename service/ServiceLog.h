#pragma once
// The service's main activity log and its error log.
#include <string>

#include "BwActivityLogs.h"

// The main activity log; its file name is empty (entries dropped) until the
// service has started.
TActivityLog& MainActivityLog();

// An entry in the main activity log.
void LogEntry(const std::string& text);

// The same text in the main activity log and in the error log.
void LogError(const std::string& text);

// One line in today's error log in Global.LogFolder.
void WriteErrorLog(const std::string& text);
