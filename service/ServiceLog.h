#pragma once
// The service's main activity log and its error log.
#include <string>

#include "common/BwActivityLogs.h"

// The main activity log; its file name is empty (entries dropped) until the
// service has started.
TActivityLog& MainActivityLog();

// Points the main activity log at another file. The cycle thread renames the
// log while the command thread may be writing to it, so a running service
// changes the name only through this function.
void SetMainLogFilename(const std::string& name);

// An entry in the main activity log.
void LogEntry(const std::string& text);

// The same text in the main activity log and in the error log.
void LogError(const std::string& text);

// One line in today's error log in Global.LogFolder.
void WriteErrorLog(const std::string& text);
