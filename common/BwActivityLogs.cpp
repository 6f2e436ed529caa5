#include "common/BwActivityLogs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/SafeFiles.h"
#include "common/WallClock.h"

namespace {

std::tm LocalNow(int* millis)
{
    auto now = WallClockNow();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    if (millis) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
        *millis = static_cast<int>(ms.count());
    }
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string Format(const char* fmt, const std::tm& tm)
{
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

bool LocaleIsUtf8OrAscii()
{
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset)
        return true;
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

}  // namespace

std::string FormatLocalTime(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return Format("%Y-%m-%d %H:%M:%S", tm);
}

std::string FormatLogTimestamp() { return Format("%Y-%m-%d  %H:%M:%S", LocalNow(nullptr)); }

std::string FormatLogTimestampMs()
{
    int ms = 0;
    std::tm tm = LocalNow(&ms);
    char buf[8];
    std::snprintf(buf, sizeof buf, ":%03d", ms);
    return Format("%Y-%m-%d  %H:%M:%S", tm) + buf;
}

std::string FormatLogDate() { return Format("%Y-%m-%d", LocalNow(nullptr)); }

std::string ToLocaleCharset(const std::string& utf8)
{
    if (LocaleIsUtf8OrAscii())
        return utf8;
    std::string target = std::string(nl_langinfo(CODESET)) + "//TRANSLIT";
    iconv_t cd = iconv_open(target.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return utf8;
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outp = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) {
            if (outLeft == 0)
                break;
            *outp++ = '?';
            --outLeft;
            ++in;
            --inLeft;
            while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) { ++in; --inLeft; }
        }
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

namespace {

std::atomic<bool> gFailureReported{false};
std::atomic<unsigned long> gLinesAttempted{0};

void AppendHex(std::string& out, unsigned char c)
{
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// Opens folder/name for appending through the folder's descriptor, without
// following a link (SafeFiles.h); -1 with the reason when the file is not a
// plain file of its own. A log that root makes in the service's folder goes
// to the folder's owner. st is the file's status.
int OpenLogFile(const std::string& filename, std::string& reason, struct stat& st)
{
    try {
        const auto [folder, name] = SplitFolderAndName(filename);
        TSafeFile file = OpenInFolder(OpenSafeFolder(folder), name, {.Access = O_WRONLY | O_APPEND, .Mode = 0640});
        st = file.Info;
        return file.Fd.Release();
    } catch (const ESafeFileError& e) {
        reason = e.what();
        return -1;
    }
}

// One log file kept open, and the file it was when it was opened.
struct TOpenLogFile {
    explicit TOpenLogFile(int fd) : File(fd) {}
    TFileHandle File;
    dev_t Device = 0;
    ino_t Inode = 0;
};

// The log files written lately, by their path as given, so that a line costs
// one write instead of two opens, an fstat, a write and two closes. A writer holds its file (shared) for the length of its write, so
// closing the cache or dropping an entry never closes a descriptor under a
// write.
//
// A file deleted, renamed away (rotated, or its Logs folder moved aside or
// removed) or replaced by a link or a hard link is noticed by looking at the
// path again, at most once a second per file: when it no longer names the
// open file, the entry is dropped and the line opens the path afresh, with
// the checks of OpenLogFile. Looking at the path (or the file) for every line
// would cost a system call or a path walk per line; within that second a line
// may still reach the file that was deleted or renamed away, which is where
// it would have gone a moment earlier anyway.
class TLogFileCache {
public:
    std::shared_ptr<const TOpenLogFile> Get(const std::string& path, std::string& reason)
    {
        const TWallTime now = WallClockNow();
        std::lock_guard lock(FMutex);
        auto entry = Find(path);
        if (entry != FEntries.end() && RecheckDue(*entry, now) && !StillInPlace(*entry, now)) {
            FEntries.erase(entry);
            entry = FEntries.end();
        }
        if (entry == FEntries.end())
            entry = Open(path, now, reason);
        if (entry == FEntries.end())
            return nullptr;
        entry->LastUse = ++FUses;
        return entry->File;
    }

    // Drops the entry of path when it still holds file.
    void Drop(const std::string& path, const TOpenLogFile* file)
    {
        std::lock_guard lock(FMutex);
        auto entry = Find(path);
        if (entry != FEntries.end() && entry->File.get() == file)
            FEntries.erase(entry);
    }

    void Clear()
    {
        std::lock_guard lock(FMutex);
        FEntries.clear();
    }

private:
    static constexpr std::size_t kMaxOpen = 32;
    static constexpr auto kRecheckInterval = std::chrono::seconds(1);

    struct TEntry {
        std::string Path;
        std::shared_ptr<const TOpenLogFile> File;
        TWallTime Checked;
        unsigned long long LastUse = 0;
    };

    std::vector<TEntry>::iterator Find(const std::string& path)
    {
        for (auto e = FEntries.begin(); e != FEntries.end(); ++e)
            if (e->Path == path)
                return e;
        return FEntries.end();
    }

    // Due after a second, or at once when the clock went back.
    static bool RecheckDue(const TEntry& entry, TWallTime now)
    {
        return now - entry.Checked >= kRecheckInterval || now < entry.Checked;
    }

    // Whether the path still names the open file, a plain file of its own.
    static bool StillInPlace(TEntry& entry, TWallTime now)
    {
        struct stat st{};
        if (::fstatat(AT_FDCWD, entry.Path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1 || st.st_dev != entry.File->Device || st.st_ino != entry.File->Inode)
            return false;
        entry.Checked = now;
        return true;
    }

    std::vector<TEntry>::iterator Open(const std::string& path, TWallTime now, std::string& reason)
    {
        struct stat st{};
        auto file = std::make_shared<TOpenLogFile>(OpenLogFile(path, reason, st));
        if (file->File.Get() < 0)
            return FEntries.end();
        file->Device = st.st_dev;
        file->Inode = st.st_ino;
        if (FEntries.size() >= kMaxOpen)
            FEntries.erase(std::min_element(FEntries.begin(), FEntries.end(),
                                            [](const TEntry& a, const TEntry& b) { return a.LastUse < b.LastUse; }));
        FEntries.push_back({path, std::move(file), now, 0});
        return FEntries.end() - 1;
    }

    std::mutex FMutex;
    std::vector<TEntry> FEntries;
    unsigned long long FUses = 0;
};

TLogFileCache& LogFiles()
{
    static TLogFileCache cache;
    return cache;
}

}  // namespace

std::string EscapeLogText(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    std::string out;
    out.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        auto next = i + 1 < end ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            AppendHex(out, c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F, NEL among them
            AppendHex(out, next);
            ++i;
        } else if (c == 0xE2 && next == 0x80 && i + 2 < end &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string EscapeAndShorten(const std::string& text, std::size_t maxBytes)
{
    std::string shown = EscapeLogText(text);
    if (shown.size() <= maxBytes)
        return shown;
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a character
    shown.resize(cut);
    return shown + "... (" + std::to_string(text.size()) + " bytes in all)";
}

void NoteLogWriteFailure(const std::string& filename, const std::string& reason)
{
    if (gFailureReported.exchange(true))
        return;
    std::fprintf(stderr, "Orvalet6: cannot write to the log %s: %s. Log lines are lost until this is mended; "
                         "delivery goes on.\n",
                 EscapeLogText(filename).c_str(), reason.c_str());
    std::fflush(stderr);
}

void ResetLogWriteFailureNotice() { gFailureReported = false; }

unsigned long LogLinesAttempted() { return gLinesAttempted.load(); }

bool AppendLogLine(const std::string& filename, const std::string& line)
{
    return AppendLogLines(filename, {line});
}

bool AppendLogLines(const std::string& filename, const std::vector<std::string>& lines)
{
    if (filename.empty())
        return false;
    gLinesAttempted += lines.size();
    std::string data;
    for (const auto& line : lines) {
        data += ToLocaleCharset(EscapeLogText(line));
        data += "\r\n";
    }
    if (data.empty())
        return true;
    std::string reason;
    std::shared_ptr<const TOpenLogFile> file = LogFiles().Get(filename, reason);
    if (!file) {
        NoteLogWriteFailure(filename, reason);
        return false;
    }
    ssize_t written = ::write(file->File.Get(), data.data(), data.size());
    if (written != static_cast<ssize_t>(data.size())) {
        NoteLogWriteFailure(filename, written < 0 ? std::strerror(errno) : "the disk is full");
        LogFiles().Drop(filename, file.get());  // the next line opens it again
        return false;
    }
    return true;
}

void CloseLogFiles() { LogFiles().Clear(); }

void TActivityLog::AddLogEntry(const std::string& S) const
{
    if (FLogFilename.empty())
        return;
    AppendLogLine(FLogFilename, FormatLogTimestamp() + "  " + S);
}

void TActivityLog::AddLogEntries(const std::vector<std::string>& lines) const
{
    if (FLogFilename.empty() || lines.empty())
        return;
    const std::string stamp = FormatLogTimestamp() + "  ";
    std::vector<std::string> stamped;
    stamped.reserve(lines.size());
    for (const auto& line : lines)
        stamped.push_back(stamp + line);
    AppendLogLines(FLogFilename, stamped);
}

void WriteErrorLogTo(const std::string& ALogFolder, const std::string& Text)
{
    std::string name = ALogFolder + "/Errors-" + FormatLogDate() + ".log";
    AppendLogLine(name, FormatLogTimestampMs() + " - " + Text);
}
