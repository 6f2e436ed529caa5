#include "BwActivityLogs.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include "WallClock.h"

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

bool AppendLogLine(const std::string& filename, const std::string& line)
{
    if (filename.empty())
        return false;
    std::string data = ToLocaleCharset(line);
    data += "\r\n";
    int fd = ::open(filename.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return false;
    ssize_t written = ::write(fd, data.data(), data.size());
    ::close(fd);
    return written == static_cast<ssize_t>(data.size());
}

void TActivityLog::AddLogEntry(const std::string& S) const
{
    if (FLogFilename.empty())
        return;
    AppendLogLine(FLogFilename, FormatLogTimestamp() + "  " + S);
}

void WriteErrorLogTo(const std::string& ALogFolder, const std::string& Text)
{
    std::string name = ALogFolder + "/Errors-" + FormatLogDate() + ".log";
    AppendLogLine(name, FormatLogTimestampMs() + " - " + Text);
}
