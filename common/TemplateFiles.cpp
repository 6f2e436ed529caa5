#include "common/TemplateFiles.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "common/BwActivityLogs.h"

namespace {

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

std::string FromUtf16(const std::string& s, std::size_t start, bool bigEndian)
{
    std::string out;
    auto unit = [&](std::size_t i) -> uint32_t {
        unsigned char a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = start; i + 1 < s.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < s.size()) {
            uint32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

}  // namespace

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

TStringList LoadTemplateFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ETemplateFileError("Cannot open file \"" + path + "\"");
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad())
        throw ETemplateFileError("Cannot read file \"" + path + "\"");
    std::string text = DecodeTemplateBytes(buf.str());
    TStringList lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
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

const TStringList& TTemplateFile::Lines(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        FPath.clear();
        return FLines = LoadTemplateFile(path);  // throws the reason
    }
    auto nanoseconds = [](const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
    const TStamp stamp{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    if (path != FPath || !(stamp == FStamp)) {
        FPath.clear();
        FLines = LoadTemplateFile(path);
        FPath = path;
        FStamp = stamp;
    }
    return FLines;
}

void SaveTemplateFile(const std::string& path, const TStringList& lines)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw ETemplateFileError("Cannot create file \"" + path + "\"");
    out << ToLocaleCharset(JoinTemplateLines(lines));
    out.close();
    if (!out)
        throw ETemplateFileError("Cannot write file \"" + path + "\"");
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

TStringList DefaultTemplateLines(TTemplateKind kind)
{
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
