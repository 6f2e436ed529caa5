/*
 * Guards the one main activity log with a mutex, so that entries and a change of file name cannot
 * interleave.
 */
#include "service/ServiceLog.h"

#include "service/Globals.h"

#include <mutex>

TActivityLog& MainActivityLog()
{
    static TActivityLog log;
    return log;
}

namespace {
std::mutex& MainLogMutex()
{
    static std::mutex mutex;
    return mutex;
}
}  // namespace

void SetMainLogFilename(const std::string& name)
{
    std::lock_guard lock(MainLogMutex());
    MainActivityLog().SetLogFilename(name);
}

void LogEntry(const std::string& text)
{
    std::lock_guard lock(MainLogMutex());
    MainActivityLog().AddLogEntry(text);
}

void LogError(const std::string& text)
{
    // LogEntry releases the mutex before the error log is written, which therefore happens outside
    // it.
    LogEntry(text);
    WriteErrorLog(text);
}

void WriteErrorLog(const std::string& text)
{
    // Without a log folder the line is dropped.
    if (!Global.LogFolder.empty())
        WriteErrorLogTo(Global.LogFolder, text);
}
