/*
 * Turns template files into UTF-8 lines and back, and supplies the built-in templates. Reading is
 * one chain: open and check the file, read its bytes up to the limit, decode them, split them into
 * lines. TTemplateFile repeats the opening at each call but skips the rest while path and stamp
 * match the last read. Saving joins and converts the lines, opens the file through its folder,
 * then empties and writes it. Failures to open, read or write reach the caller as
 * ETemplateFileError.
 */
#include "common/TemplateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/BwActivityLogs.h"
#include "common/SafeFiles.h"

namespace {

// Appends one code point as one to four bytes; 0x20AC takes the three-byte branch and becomes E2
// 82 AC. Nothing is checked here, so callers must pass no surrogate and nothing above 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Must be strict, since it alone separates unmarked UTF-8 from Windows-1252: an accented letter
// saved as the single byte E9 and followed by a blank lacks its continuation byte and fails.
bool IsValidUtf8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size()) return false;
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point that needs this many continuation bytes. C0 80 decodes to 0,
        // below minimum[1] = 0x80, and is refused as overlong. Slot 0 is a filler, as single bytes
        // do not get here.
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Windows-1252 bytes 0x80 to 0x9F; the five unassigned ones map to C1 controls.
const uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Accepts any byte, so it can serve as the last resort when decoding. Outside the table's range
// the byte value is the code point itself: 0xE9 is written as C3 A9.
std::string FromCp1252(const std::string& s)
{
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        if (c >= 0x80 && c < 0xA0)
            AppendUtf8(out, kCp1252High[c - 0x80]);
        else
            AppendUtf8(out, c);
    }
    return out;
}

// Decodes 16-bit units from start, which callers set past the byte-order mark. An odd last byte
// forms no unit and is dropped.
std::string FromUtf16(const std::string& s, std::size_t start, bool bigEndian)
{
    std::string out;
    auto unit = [&](std::size_t i) -> uint32_t {
        unsigned char a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = start; i + 1 < s.size(); i += 2) {
        uint32_t u = unit(i);
        // A high surrogate joins a following low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The i + 3 test ensures that the second unit is whole.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < s.size()) {
            uint32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner has no valid UTF-8 form and becomes U+FFFD. The unit
        // after it was not consumed and is decoded on its own.
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

}  // namespace

// The marks are tested first because the UTF-8 mark is itself valid UTF-8 and would otherwise stay
// at the head of the first line. After a mark the encoding is not checked further.
std::string DecodeTemplateBytes(const std::string& bytes)
{
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return bytes.substr(3);
    if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0)
        return FromUtf16(bytes, 2, false);
    if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0)
        return FromUtf16(bytes, 2, true);
    if (IsValidUtf8(bytes))
        return bytes;
    return FromCp1252(bytes);
}

namespace {

TStringList SplitTemplateText(const std::string& text)
{
    TStringList lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            // CR LF is one line end; without this skip its LF would add an empty line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

// Opens a template for reading without waiting: a pipe put in a template's
// place must not stall the cycle. Only a regular file of at most
// kMaxTemplateBytes is taken.
TFileHandle OpenTemplate(const std::string& path, struct stat& st)
{
    TFileHandle fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid())
        throw ETemplateFileError("Cannot open file \"" + path + "\"");
    // Examines the open descriptor rather than the path, so the file judged here is the one read
    // later, even if the path is replaced meanwhile.
    if (::fstat(fd.Get(), &st) != 0)
        throw ETemplateFileError("Cannot read file \"" + path + "\": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw ETemplateFileError("The template \"" + path +
                                 "\" is not a plain file (a folder, a pipe or a device); it is not read");
    if (st.st_size > static_cast<off_t>(kMaxTemplateBytes))
        throw ETemplateFileError("The template \"" + path + "\" holds " + std::to_string(st.st_size) +
                                 " bytes; a template may hold at most " + std::to_string(kMaxTemplateBytes) +
                                 " bytes (1 MB)");
    return fd;
}

// Reads what the file holds, no more than the limit (a file that grows while
// it is read is refused too).
TStringList ReadTemplate(int fd, const std::string& path)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw ETemplateFileError("Cannot read file \"" + path + "\": " + std::strerror(errno));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so at most one buffer beyond the limit is held; exactly
        // 1048576 bytes still pass.
        if (bytes.size() > kMaxTemplateBytes)
            throw ETemplateFileError("The template \"" + path + "\" holds more than " +
                                     std::to_string(kMaxTemplateBytes) + " bytes (1 MB); it is not read");
    }
    // Decoding comes before splitting: a UTF-16 line feed is two bytes, and cutting raw bytes at
    // 0A would put the following units out of step.
    return SplitTemplateText(DecodeTemplateBytes(bytes));
}

}  // namespace

TStringList LoadTemplateFile(const std::string& path)
{
    struct stat st{};
    TFileHandle fd = OpenTemplate(path, st);
    return ReadTemplate(fd.Get(), path);
}

// The file is opened even when the kept lines are current, so one that has vanished throws instead
// of yielding old text. The returned reference is to FLines, whose content changes at the next
// reload.
const TStringList& TTemplateFile::Lines(const std::string& path)
{
    struct stat st{};
    TFileHandle fd = OpenTemplate(path, st);  // throws the reason
    auto nanoseconds = [](const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
    // Taken before the reading, so a change made during it leaves the older stamp here and the
    // next call can see the difference.
    const TStamp stamp{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    if (path != FPath || !(stamp == FStamp)) {
        // Cleared first: if ReadTemplate throws, the next call finds no matching path and reads
        // again instead of returning the earlier lines.
        FPath.clear();
        FLines = ReadTemplate(fd.Get(), path);
        FPath = path;
        FStamp = stamp;
    }
    return FLines;
}

namespace {

// Emptying first keeps a shorter text from leaving a tail of the old one. write may take less than
// asked: after 4096 of 10000 bytes, the next round sends the remaining 5904.
void WriteAll(int fd, const std::string& path, const std::string& bytes)
{
    if (::ftruncate(fd, 0) != 0)
        throw ETemplateFileError("Cannot write file \"" + path + "\": " + std::strerror(errno));
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ETemplateFileError("Cannot write file \"" + path + "\": " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

// Writes the lines into the template at path (SafeFiles.h); with createOnly
// a plain file that is there already is left alone (false).
bool WriteTemplate(const std::string& path, const TStringList& lines, bool createOnly)
{
    // Built before the file is touched, so an exception while joining or converting leaves the old
    // template as it was.
    const std::string bytes = ToLocaleCharset(JoinTemplateLines(lines));
    TSafeFile file;
    try {
        const auto [folderPath, name] = SplitFolderAndName(path);
        const TSafeFolder folder = OpenSafeFolder(folderPath);
        struct stat st{};
        if (createOnly && ::fstatat(folder.Fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // What is there is kept when it is a template of its own; a link
            // (the service would read through it) or a pipe is refused.
            if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
                CheckFileInFolder(folder, name);  // throws saying what it is
            return false;
        }
        file = OpenInFolder(folder, name, {.Access = O_WRONLY, .CreateOnly = createOnly, .Mode = 0666});
    } catch (const ESafeFileError& e) {
        throw ETemplateFileError(std::string("Cannot create file ") + e.what());
    }
    WriteAll(file.Fd.Get(), path, bytes);
    // Closed by hand because some write errors surface at close, and a destructor could not report
    // them. Release takes the descriptor out of the handle first, so it is not closed twice.
    if (::close(file.Fd.Release()) != 0)
        throw ETemplateFileError("Cannot write file \"" + path + "\": " + std::strerror(errno));
    return true;
}

}  // namespace

// The result can be ignored: WriteTemplate returns false only when createOnly is set.
void SaveTemplateFile(const std::string& path, const TStringList& lines) { WriteTemplate(path, lines, false); }

bool SaveNewTemplateFile(const std::string& path, const TStringList& lines)
{
    return WriteTemplate(path, lines, true);
}

std::string DefaultTemplateFileName(TTemplateKind kind)
{
    switch (kind) {
    case TTemplateKind::EmailPhone: return "EmailPhoneMessageTemplate.template";
    case TTemplateKind::EmailText: return "EmailTextMessageTemplate.template";
    case TTemplateKind::SMSPhone: return "SMSPhoneMessageTemplate.template";
    case TTemplateKind::SMSText: return "SMSTextMessageTemplate.template";
    case TTemplateKind::PushoverPhone: return "PushoverPhoneMessageTemplate.template";
    case TTemplateKind::PushoverText: return "PushoverTextMessageTemplate.template";
    }
    return {};
}

// Words in angle brackets are tags for the substitution functions. One that a renderer does not
// list stays in the message as typed, so a tag renamed here must be renamed there too, letter case
// included.
TStringList DefaultTemplateLines(TTemplateKind kind)
{
    // The round brackets matter: with braces this would be the two characters "%-" instead of 37
    // dashes.
    const std::string rule(37, '-');
    switch (kind) {
    case TTemplateKind::EmailPhone:
        return {"<messagetitle>",
                "To:        <recipients>",
                "Date:      <date>",
                "Time:      <time>",
                "Caller:    <caller>",
                "Company:   <company>",
                "Phone:     <phone>",
                "Urgent:    <urgent>",
                "Subject:   <subject>",
                rule,
                "<phoned>  <phonedlabel>",
                "<returnedcall>  <returnedcalllabel>",
                "<cametoseeyou>  <cametoseeyoulabel>",
                rule,
                "<noaction>  <noactionlabel>",
                "<pleasephone>  <pleasephonelabel>",
                "<willphoneagain>  <willphoneagainlabel>",
                "<willdropby>  <willdropbylabel>",
                "<wantstoseeyou>  <wantstoseeyoulabel>",
                "<willbeinat>  <willbeinatlabel>: <willbeinattext>",
                rule,
                "Message:",
                "",
                "<message>",
                rule,
                "Taken By:  <sender>"};
    case TTemplateKind::EmailText:
        // Text messages carry no company, so the default leaves that line out.
        return {"To:        <recipients>",
                "Date:      <date>",
                "Time:      <time>",
                "Urgent:    <urgent>",
                "Subject:   <subject>",
                rule,
                "Message:",
                "",
                "<message>",
                rule};
    case TTemplateKind::SMSPhone:
    case TTemplateKind::PushoverPhone:
        return {"<caller> from <company> called.  Please call on <phone>."};
    case TTemplateKind::SMSText:
    case TTemplateKind::PushoverText:
        return {"<message>"};
    }
    return {};
}
