/*
 * Turns a TMailMessage into the full text handed to the SMTP session, and recipient texts into
 * mailboxes and bare addresses. BuildMailMessage first checks the addresses, then writes the
 * headers, then picks the body encoding. Header text passes through CleanHeaderText, so a line
 * break in a value cannot start a new header; addresses are refused rather than repaired. The body
 * is brought to CR LF before the helpers that measure or encode its lines see it, since they
 * recognise line ends only in that form.
 */
#include "service/email/MailMessageBuilder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

namespace {

const std::size_t kMaxLine = 998;        // hard limit of a line, without CR LF
const std::size_t kFoldAt = 78;          // preferred length of a header line
// With the 12 characters of "=?UTF-8?B?" and "?=" a full word is 72 long, within the 75 that RFC
// 2047 allows.
const std::size_t kWordPayload = 45;     // bytes per encoded word (60 base64 characters)

bool IsPrintableAscii(const std::string& s)
{
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c >= 0x7F)
            return false;
    return true;
}

// Control characters (line breaks above all) become single spaces.
std::string CleanHeaderText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool lastWasBreak = false;
    for (unsigned char c : text) {
        bool control = c < 0x20 && c != '\t';
        if (control || c == 0x7F) {
            // A run of control characters gives one space, so "a\r\nb" becomes "a b".
            if (!lastWasBreak)
                out += ' ';
            lastWasBreak = true;
        } else {
            out += static_cast<char>(c);
            lastWasBreak = false;
        }
    }
    return out;
}

std::string Base64(const std::string& in)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                     static_cast<unsigned char>(in[i + 2]);
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    // One byte left over gives two characters and "==", two bytes give three and "=". For "a"
    // (0x61) the sextets are 24 and 16, hence "YQ==".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += i + 1 < in.size() ? table[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Splits UTF-8 text into pieces of at most kWordPayload bytes without cutting
// a character in two.
std::vector<std::string> SplitForWords(const std::string& text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + kWordPayload);
        // Steps back while the next piece would begin with a continuation byte (10xxxxxx). With 44
        // ASCII bytes followed by a two-byte character, end goes from 45 to 44 and the character
        // moves whole to the next piece. The start + 1 bound keeps each piece non-empty, so
        // malformed text cannot stall the loop.
        while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

bool IsAtextOrSpace(unsigned char c)
{
    // The full stop and the comma are left out, so a name such as "J. Baker" is shown as a quoted
    // string.
    static const std::string specials = "!#$%&'*+-/=?^_`{|}~ ";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           specials.find(static_cast<char>(c)) != std::string::npos;
}

std::string QuotedString(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string CheckedAddress(const std::string& address, const char* role)
{
    std::string error = AddressError(address);
    // The address is cleaned for the error text too, because a refused one may contain the very
    // line breaks that must not reach a log line.
    if (!error.empty())
        throw EMailMessageError(std::string("The ") + role + " address \"" + CleanHeaderText(address) +
                                "\" was refused: it " + error + ".");
    return address;
}

// A recipient as the To and Cc headers show it: the bare address, or the
// display name and the address in angle brackets.
std::string CheckedMailbox(const TMailAddress& mailbox)
{
    std::string address = CheckedAddress(mailbox.Address, "recipient");
    // A blank name gives the bare address here, whereas FormatMailbox would put it in angle
    // brackets.
    if (mailbox.DisplayName.find_first_not_of(" \t") == std::string::npos)
        return address;
    return FormatMailbox(mailbox.DisplayName, address);
}

// "Name: a, b, c" folded before an item that would pass the preferred length.
std::string AddressListHeader(const std::string& name, const std::vector<std::string>& items)
{
    std::string out = name + ":";
    std::size_t lineLength = out.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string piece = items[i] + (i + 1 < items.size() ? "," : "");
        // The 1 is the space before the item, and piece already includes its comma. At length 60
        // an item of 17 ends at 78 and stays, while one of 18 moves to the next line. That same
        // space then marks the new line as a continuation of the header. The first item always
        // stays beside the name.
        if (i > 0 && lineLength + 1 + piece.size() > kFoldAt) {
            out += "\r\n";
            lineLength = 0;
        }
        out += " " + piece;
        lineLength += 1 + piece.size();
    }
    return out + "\r\n";
}

std::string NormaliseLineEnds(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            // CR LF counts as one line end; a lone CR or a lone LF becomes CR LF as well.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

bool FitsSevenBit(const std::string& crlfText)
{
    std::size_t lineLength = 0;
    for (std::size_t i = 0; i < crlfText.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(crlfText[i]);
        if (c == '\r' && i + 1 < crlfText.size() && crlfText[i + 1] == '\n') {
            lineLength = 0;
            ++i;
            continue;
        }
        // The length grows only for characters that pass the earlier tests, so a line of 998 is
        // accepted and one of 999 is not. A CR or LF reaching this point stands outside a CR LF
        // pair.
        if (c >= 0x80 || c == 0 || c == '\r' || c == '\n' || ++lineLength > kMaxLine)
            return false;
    }
    return true;
}

std::string MessageIdDomain(const std::string& fromAddress)
{
    auto at = fromAddress.rfind('@');
    std::string domain = at == std::string::npos ? "" : fromAddress.substr(at + 1);
    bool usable = !domain.empty();
    for (char c : domain)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            usable = false;
    // One unusable character drops the whole domain in favour of a fixed name under the reserved
    // .invalid domain, so the ID keeps its shape.
    return usable ? domain : "orvalet.invalid";
}

std::string NewMessageId(const std::string& fromAddress, std::time_t now)
{
    // Seeded once from the system's random source; 128 random bits per ID.
    thread_local std::mt19937_64 random{std::random_device{}()};
    char buf[64];
    // At most 16 + 16 + 1 + 16 characters and the terminator, 50 in all, so the buffer cannot cut
    // an ID short.
    std::snprintf(buf, sizeof buf, "%016llx%016llx.%llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()), static_cast<unsigned long long>(now));
    std::string id = "<";
    id.append(buf).append("@").append(MessageIdDomain(fromAddress)).append(">");
    return id;
}

}  // namespace

std::vector<TMailAddress> ParseRecipientText(const std::string& commaText)
{
    std::vector<TMailAddress> mailboxes;
    // Two levels of splitting: comma text into entries, then each entry into its addresses, so one
    // entry can add several mailboxes. A single bad entry refuses the whole text.
    for (const auto& entry : SplitCommaText(commaText)) {
        TAddressList list = ParseAddressList(entry);
        if (!list.Parsed())
            throw EMailMessageError("The recipient \"" + CleanHeaderText(entry) + "\" was refused: it " +
                                    list.Error + ".");
        mailboxes.insert(mailboxes.end(), list.Addresses.begin(), list.Addresses.end());
    }
    return mailboxes;
}

std::vector<std::string> EnvelopeAddresses(const std::vector<TMailAddress>& mailboxes)
{
    std::vector<std::string> addresses;
    addresses.reserve(mailboxes.size());
    for (const auto& m : mailboxes)
        addresses.push_back(m.Address);
    return addresses;
}

std::string EncodeHeaderText(const std::string& text, std::size_t firstLineUsed)
{
    std::string clean = CleanHeaderText(text);
    // Plain text holding "=?" is encoded as well, since a reader could take it for an encoded
    // word. The length test counts what already stands on the line: after "Subject: " (9) up to
    // 989 characters stay plain, and longer text is encoded because that form can be folded.
    if (IsPrintableAscii(clean) && clean.find("=?") == std::string::npos && firstLineUsed + clean.size() <= kMaxLine)
        return clean;
    std::string out;
    for (const auto& piece : SplitForWords(clean)) {
        // Readers drop the white space between adjacent encoded words, so the fold adds nothing to
        // the decoded text.
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(piece) + "?=";
    }
    return out;
}

std::string FormatMailbox(const std::string& name, const std::string& address)
{
    std::string clean = CleanHeaderText(name);
    if (clean.find_first_not_of(" \t") == std::string::npos)
        return "<" + address + ">";
    std::string shown;
    // Either condition also makes EncodeHeaderText encode, whatever length is passed to it.
    if (!IsPrintableAscii(clean) || clean.find("=?") != std::string::npos)
        shown = EncodeHeaderText(clean, kFoldAt);
    else if (std::all_of(clean.begin(), clean.end(), [](unsigned char c) { return IsAtextOrSpace(c); }))
        shown = clean;
    else
        shown = QuotedString(clean);
    return shown + " <" + address + ">";
}

std::string FormatRfc5322Date(std::time_t when)
{
    // Fixed English names, as the mail format requires; locale-dependent formatting could produce
    // others.
    static const std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    localtime_r(&when, &tm);
    // Minutes east of UTC. 19800 seconds give 330 and print as +0530; the sign is taken first, so
    // that -210 prints as -0330.
    long offset = tm.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 60,
                  offset % 60);
    return buf;
}

std::string EncodeQuotedPrintable(const std::string& crlfText)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(crlfText.size() * 11 / 10 + 16);
    std::size_t start = 0;
    // The <= allows a last, empty round for text that ends in CR LF; that round adds nothing, so
    // the final line end is neither lost nor doubled.
    while (start <= crlfText.size()) {
        std::size_t end = crlfText.find("\r\n", start);
        bool lastLine = end == std::string::npos;
        std::string line = crlfText.substr(start, lastLine ? std::string::npos : end - start);
        std::size_t used = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            bool atEnd = i + 1 == line.size();
            // A space or tab at the end of a line is written as =20 or =09, since mail transport
            // may strip it there.
            bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atEnd);
            std::string piece = literal ? std::string(1, static_cast<char>(c))
                                        : std::string{'=', hex[c >> 4], hex[c & 15]};
            // 75 leaves room for the "=" of a soft break within the limit of 76. A piece is added
            // whole, so an =XX group is never split between lines.
            if (used + piece.size() > 75) {
                out += "=\r\n";
                used = 0;
            }
            out += piece;
            used += piece.size();
        }
        if (lastLine)
            break;
        out += "\r\n";
        start = end + 2;
    }
    return out;
}

std::string BuildMailMessage(const TMailMessage& m, std::time_t now)
{
    // Called only for its exception; the address itself is used further down.
    CheckedAddress(m.FromAddress, "sender");
    if (m.To.empty() && m.Cc.empty())
        throw EMailMessageError("The message has no recipients.");
    std::vector<std::string> to, cc;
    for (const auto& a : m.To)
        to.push_back(CheckedMailbox(a));
    for (const auto& a : m.Cc)
        cc.push_back(CheckedMailbox(a));

    std::string h;
    h += "Date: " + FormatRfc5322Date(now) + "\r\n";
    h += "From: " + FormatMailbox(m.FromName, m.FromAddress) + "\r\n";
    if (!m.ReplyTo.empty())
        h += "Reply-To: " + CheckedAddress(m.ReplyTo, "reply-to") + "\r\n";
    if (!to.empty())
        h += AddressListHeader("To", to);
    if (!cc.empty())
        h += AddressListHeader("Cc", cc);
    // 9 is the length of "Subject: ", as 10 is that of "X-Mailer: " below.
    h += "Subject: " + EncodeHeaderText(m.Subject, 9) + "\r\n";
    h += "Message-ID: " + NewMessageId(m.FromAddress, now) + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "Content-Type: text/plain; charset=UTF-8\r\n";
    // Must come before both the seven-bit test and the encoder: a lone LF would fail the first and
    // be written as =0A by the second.
    std::string body = NormaliseLineEnds(m.Body);
    if (FitsSevenBit(body)) {
        h += "Content-Transfer-Encoding: 7bit\r\n";
    } else {
        h += "Content-Transfer-Encoding: quoted-printable\r\n";
        body = EncodeQuotedPrintable(body);
    }
    if (!m.Priority.empty())
        h += "X-Priority: " + CleanHeaderText(m.Priority) + "\r\n";
    if (!m.Mailer.empty())
        h += "X-Mailer: " + EncodeHeaderText(m.Mailer, 10) + "\r\n";
    // The empty line ends the headers; the last header has already written its own CR LF.
    return h + "\r\n" + body;
}
