#pragma once
// Plain-text logs: activity logs (one TActivityLog per file name) and the
// service's daily error log. Every line is opened, appended with one write and
// closed, so several writers (threads or processes) never interleave inside a
// line and readers may open the file at any time. Lines end with CR LF and are
// stored in the locale's character set.
#include <string>

class TActivityLog {
public:
    explicit TActivityLog(std::string ALogFilename = {}) : FLogFilename(std::move(ALogFilename)) {}

    // Appends "yyyy-mm-dd  hh:mm:ss  " + S. Failures are swallowed: the entry is lost.
    void AddLogEntry(const std::string& S) const;

    const std::string& LogFilename() const { return FLogFilename; }
    void SetLogFilename(std::string name) { FLogFilename = std::move(name); }
    bool Active() const { return FActive; }
    void SetActive(bool value) { FActive = value; }

private:
    std::string FLogFilename;
    bool FActive = false;
};

// Appends "yyyy-mm-dd  hh:mm:ss:zzz - " + Text to ALogFolder/Errors-<today>.log.
// Never throws.
void WriteErrorLogTo(const std::string& ALogFolder, const std::string& Text);

// Appends one complete line (CR LF added) with a single write; false on failure.
bool AppendLogLine(const std::string& filename, const std::string& line);

// Local time stamps and dates as the logs write them.
std::string FormatLogTimestamp();             // "yyyy-mm-dd  hh:mm:ss"
std::string FormatLogTimestampMs();           // "yyyy-mm-dd  hh:mm:ss:zzz"
std::string FormatLogDate();                  // "yyyy-mm-dd" (today)

// Converts UTF-8 text to the locale's character set (unchanged for UTF-8 and
// plain ASCII locales; characters the set lacks become '?').
std::string ToLocaleCharset(const std::string& utf8);
