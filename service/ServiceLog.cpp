#include "ServiceLog.h"

#include "Globals.h"

TActivityLog& MainActivityLog()
{
    static TActivityLog log;
    return log;
}

void LogEntry(const std::string& text) { MainActivityLog().AddLogEntry(text); }

void LogError(const std::string& text)
{
    LogEntry(text);
    WriteErrorLog(text);
}

void WriteErrorLog(const std::string& text)
{
    if (!Global.LogFolder.empty())
        WriteErrorLogTo(Global.LogFolder, text);
}
