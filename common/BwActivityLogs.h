#pragma once
// Plain-text logs: activity logs (one TActivityLog per file name) and the
// service's daily error log. Every line is appended with one write to a file
// opened for appending, so several writers (threads or processes) never
// interleave inside a line and readers see each line at once. The files
// written lately stay open between lines (a few dozen at most, by path; a
// new day's name is a new file) until CloseLogFiles. When the file was
// deleted meanwhile the next line opens the path afresh; when it was renamed
// away or replaced, the line after the path is looked at again (once a
// second) does.
// Lines end with CR LF and are stored in the locale's character set.
//
// An entry is always one line: control characters in it (CR, LF, NUL, ESC,
// the C1 controls, the Unicode line and paragraph separators) are written as
// \xNN or \u2028, so text that came from settings, queue rows or peers can
// never forge a line of its own. Writers that mean several lines write
// several entries. A log file is opened relative to its folder without
// following a symbolic link; a link, a hard-linked file or anything but a
// regular file in a log's place is refused, and a log that root creates in the
// service's shared folder goes to the folder's owner (SafeFiles.h).
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

class TActivityLog {
public:
    explicit TActivityLog(std::string ALogFilename = {}) : FLogFilename(std::move(ALogFilename)) {}

    // Appends "yyyy-mm-dd  hh:mm:ss  " + S. Failures are swallowed (the entry
    // is lost; standard error hears of it, see NoteLogWriteFailure).
    void AddLogEntry(const std::string& S) const;
    // One entry per line, each with the time stamp, in one write.
    void AddLogEntries(const std::vector<std::string>& lines) const;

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

// Appends one complete line (escaped, CR LF added) with a single write; false
// on failure, after NoteLogWriteFailure.
bool AppendLogLine(const std::string& filename, const std::string& line);
// The same for several lines at once: one write for all of them.
bool AppendLogLines(const std::string& filename, const std::vector<std::string>& lines);

// Closes the log files kept open. The service calls it when a processing
// cycle ends, so an idle service holds no log file open (and keeps no deleted
// log folder alive). The next line opens its file again.
void CloseLogFiles();

// The text as one log line shows it (see above). A trailing line end is
// dropped rather than shown.
std::string EscapeLogText(const std::string& text);

// The same, shortened to about maxBytes (whole characters) with
// "... (N bytes in all)" after it: for text from outside (a settings file, a
// peer's answer) that is shown or stored, where a line of megabytes helps no one.
std::string EscapeAndShorten(const std::string& text, std::size_t maxBytes);

// A log line that cannot be written is reported on standard error (the
// journal under systemd), once until ResetLogWriteFailureNotice is called:
// the service calls it at each processing cycle, so a full disk gives one
// notice per cycle, not one per line.
void NoteLogWriteFailure(const std::string& filename, const std::string& reason);
void ResetLogWriteFailureNotice();

// Counts every log line written or attempted; the service's watchdog reads it
// as a sign that a running cycle makes progress.
unsigned long LogLinesAttempted();

// Local time stamps and dates as the logs write them.
std::string FormatLogTimestamp();             // "yyyy-mm-dd  hh:mm:ss"
std::string FormatLogTimestampMs();           // "yyyy-mm-dd  hh:mm:ss:zzz"
std::string FormatLogDate();                  // "yyyy-mm-dd" (today)
std::string FormatLocalTime(std::time_t t);   // "yyyy-mm-dd hh:mm:ss" (one space)

// Converts UTF-8 text to the locale's character set (unchanged for UTF-8 and
// plain ASCII locales; characters the set lacks become '?').
std::string ToLocaleCharset(const std::string& utf8);
