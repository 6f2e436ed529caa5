/*
 * Checks how mail text is built, by calling the functions directly and comparing strings, with no
 * server involved. The small helpers take a finished message apart again: one pair decodes encoded
 * header words, others split headers from body or look for stray line breaks. The tests then go
 * from single header texts and mailboxes through recipient lists to whole messages, mostly
 * starting from Sample() and changing one part. Input with line breaks is a recurring theme: in
 * header text they must turn into spaces, while in an address they must lead to a refusal.
 */
#include <gtest/gtest.h>

#include "tests/email/NamedCases.h"

#include <regex>

#include "service/email/MailMessageBuilder.h"

namespace {

// Collects six bits per character and gives out a byte as soon as eight are there. For "Wm", W is
// 22 and m is 38: 22 * 64 + 38 = 1446 in 12 bits, and 1446 >> 4 = 90, the letter Z, with 4 bits
// left over. The input may hold only characters of the table and the closing "=".
std::string DecodeBase64(const std::string& in)
{
    static const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0, value = 0;
    for (char c : in) {
        if (c == '=')
            break;
        value = value << 6 | static_cast<int>(table.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(value >> bits & 0xFF);
        }
    }
    return out;
}

// The text of RFC 2047 "B" words separated by folding white space.
std::string DecodeWords(const std::string& header)
{
    std::regex word(R"(=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=)");
    std::string text;
    // Only the words are joined; the folding between them drops out, as RFC 2047 wants between
    // neighbouring encoded words.
    for (std::sregex_iterator it(header.begin(), header.end(), word), end; it != end; ++it)
        text += DecodeBase64((*it)[1]);
    return text;
}

// True if a line feed lacks its carriage return or the other way round, including at either end of
// the text. A proper CRLF passes both checks.
bool HasBareLineBreak(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return true;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return true;
    }
    return false;
}

std::vector<std::string> HeaderLines(const std::string& message)
{
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    // Stops at the blank line, where CRLF stands right at the start of a line and end equals
    // start. Folded headers aren't joined: a continuation comes out as an entry that begins with a
    // space.
    while ((end = message.find("\r\n", start)) != std::string::npos && end != start) {
        lines.push_back(message.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The message must contain the blank line: without it npos + 4 wraps round to 3 and the result
// would start inside the headers.
std::string BodyOf(const std::string& message) { return message.substr(message.find("\r\n\r\n") + 4); }

TMailMessage Sample()
{
    TMailMessage m;
    m.FromName = "Reception";
    m.FromAddress = "reception@example.test";
    m.To = {{"", "ann@example.test"}};
    m.Subject = "Call from Bob";
    m.Body = "Line one\r\nLine two\r\n";
    return m;
}

TEST(HeaderText, PlainAsciiStaysAsItIs) { EXPECT_EQ(EncodeHeaderText("Call from Bob", 9), "Call from Bob"); }

TEST(HeaderText, NonAsciiBecomesEncodedWordsThatDecodeBack)
{
    std::string subject = "Grüße aus Zürich — 日本語のテキスト, long enough to need several encoded words";
    std::string encoded = EncodeHeaderText(subject, 9);
    EXPECT_EQ(DecodeWords(encoded), subject);
    std::size_t start = 0;
    while (start < encoded.size()) {
        std::size_t end = encoded.find("\r\n ", start);
        std::string word = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // RFC 2047 allows at most 75 characters for one encoded word, delimiters included. The
        // loop steps over the three characters CR, LF and space between words.
        EXPECT_LE(word.size(), 75u) << word;
        start = end == std::string::npos ? encoded.size() : end + 3;
    }
}

TEST(HeaderText, LineBreaksBecomeSpaces)
{
    // A CRLF pair becomes one space, not two, and a lone line feed or carriage return becomes one
    // as well.
    EXPECT_EQ(EncodeHeaderText("Hello\r\nBcc: victim@example.test", 9), "Hello Bcc: victim@example.test");
    EXPECT_EQ(EncodeHeaderText("a\nb\rc", 9), "a b c");
}

TEST(HeaderText, TextThatLooksEncodedIsEncoded)
{
    // Plain ASCII, but a mail reader would take it for an encoded word and show something else, so
    // it has to be encoded once more.
    std::string encoded = EncodeHeaderText("=?UTF-8?B?abc?=", 9);
    EXPECT_EQ(DecodeWords(encoded), "=?UTF-8?B?abc?=");
}

struct MailboxCase {
    const char* name;
    std::string display;
    std::string expected;
};

class Mailbox : public ::testing::TestWithParam<MailboxCase> {};

TEST_P(Mailbox, IsFormatted) { EXPECT_EQ(FormatMailbox(GetParam().display, "a@example.test"), GetParam().expected); }

// A comma would split the name in an address list, so it forces quotes, and quotes inside need a
// backslash. In the last row the line break turns into a space first, and the colon and @ that
// remain still require quoting.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mailbox,
    ::testing::Values(MailboxCase{"Empty", "", "<a@example.test>"},
                      MailboxCase{"Plain", "Ann Smith", "Ann Smith <a@example.test>"},
                      MailboxCase{"Comma", "Smith, Ann", "\"Smith, Ann\" <a@example.test>"},
                      MailboxCase{"Quotes", "Ann \"Q\" Smith", "\"Ann \\\"Q\\\" Smith\" <a@example.test>"},
                      MailboxCase{"NonAscii", "Zoë", "=?UTF-8?B?Wm/Dqw==?= <a@example.test>"},
                      MailboxCase{"LineBreak", "Ann\r\nBcc: x@y", "\"Ann Bcc: x@y\" <a@example.test>"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RecipientTextCase {
    const char* name;
    std::string text;  // comma text, as the processor hands it to a mail client
    std::vector<TMailAddress> expected;
};

class RecipientText : public ::testing::TestWithParam<RecipientTextCase> {};

TEST_P(RecipientText, GivesTheMailboxes) { EXPECT_EQ(ParseRecipientText(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RecipientText,
    ::testing::Values(
        RecipientTextCase{"One", "a@x.test", {{"", "a@x.test"}}},
        RecipientTextCase{"Two", "a@x.test,b@x.test", {{"", "a@x.test"}, {"", "b@x.test"}}},
        RecipientTextCase{"QuotedWithSpaces", "\" a@x.test \",b@x.test", {{"", "a@x.test"}, {"", "b@x.test"}}},
        RecipientTextCase{"QuotedHoldingAList", "\"a@x.test, b@x.test\"", {{"", "a@x.test"}, {"", "b@x.test"}}},
        RecipientTextCase{"DisplayName", CommaText({"Jo Baker <jo@x.test>"}), {{"Jo Baker", "jo@x.test"}}},
        RecipientTextCase{"QuotedNameWithComma", CommaText({"\"Baker, Jo\" <jo@x.test>", "b@x.test"}),
                          {{"Baker, Jo", "jo@x.test"}, {"", "b@x.test"}}},
        RecipientTextCase{"EmptyEntriesDropped", ",a@x.test,,\"\"", {{"", "a@x.test"}}},
        RecipientTextCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecipientText, RefusesAnEntryThatDoesNotParse)
{
    for (const std::string text : {"\"a\"\"b@x.test\"", "a@x.test,\"Jo Baker\"", "a@x.test>\r\nRCPT TO:<b@x.test"}) {
        try {
            ParseRecipientText(text);
            // Reached only if nothing was thrown. One bad entry refuses the whole text, even when
            // a good address comes before it.
            FAIL() << text;
        } catch (const EMailMessageError& e) {
            EXPECT_NE(std::string(e.what()).find("was refused: it "), std::string::npos) << e.what();
        }
    }
}

TEST(MailMessage, ToHeaderKeepsDisplayNamesAndEncodesThem)
{
    TMailMessage m = Sample();
    m.To = {{"Jo Baker", "jo@x.test"}, {"Baker, Jo", "jb@x.test"}, {"Zoë", "z@x.test"}, {"", "b@x.test"}};
    std::string text = BuildMailMessage(m, 0);
    std::string headers = text.substr(0, text.find("\r\n\r\n"));
    // Skips the CRLF before "To:". The next line cuts at Subject, so the test relies on that
    // header coming right after To.
    std::string to = headers.substr(headers.find("\r\nTo: ") + 2);
    to = to.substr(0, to.find("\r\nSubject:"));
    // The first line is 50 characters long, and the third mailbox would take it to 83, past the 78
    // that RFC 5322 recommends, hence the fold. An address without a name stands here without
    // angle brackets.
    EXPECT_EQ(to, "To: Jo Baker <jo@x.test>, \"Baker, Jo\" <jb@x.test>,\r\n =?UTF-8?B?Wm/Dqw==?= <z@x.test>, b@x.test")
        << headers;
}

TEST(MailMessage, CarriesTheRequiredHeaders)
{
    std::string text = BuildMailMessage(Sample(), 1700000000);
    std::vector<std::string> headers = HeaderLines(text);
    auto has = [&](const std::string& prefix) {
        // Compares only the start of a line, because the date and the message id have no fixed
        // value to check against.
        return std::any_of(headers.begin(), headers.end(), [&](const std::string& h) { return h.rfind(prefix, 0) == 0; });
    };
    for (const char* name : {"Date: ", "From: Reception <reception@example.test>", "To: ann@example.test",
                             "Subject: Call from Bob", "Message-ID: <", "MIME-Version: 1.0",
                             "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 7bit"})
        EXPECT_TRUE(has(name)) << name << "\n" << text;
    EXPECT_FALSE(has("Reply-To:"));
    EXPECT_EQ(BodyOf(text), "Line one\r\nLine two\r\n");
}

TEST(MailMessage, DateFollowsRfc5322)
{
    std::regex date(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d [+-]\d{4})");
    // Checks the form and not the value, so the result doesn't depend on the machine's time zone.
    EXPECT_TRUE(std::regex_match(FormatRfc5322Date(1700000000), date)) << FormatRfc5322Date(1700000000);
}

TEST(MailMessage, MessageIdsDiffer)
{
    auto id = [](const std::string& text) {
        auto at = text.find("Message-ID: ");
        return text.substr(at, text.find("\r\n", at) - at);
    };
    // Both messages have the same content and the same time, so the ids must differ through
    // something else.
    EXPECT_NE(id(BuildMailMessage(Sample(), 1)), id(BuildMailMessage(Sample(), 1)));
}

TEST(MailMessage, NoHeaderCarriesARawLineBreak)
{
    TMailMessage m = Sample();
    m.Subject = "Hi\r\nBcc: victim@example.test\r\n\r\nInjected body";
    m.FromName = "Rec\nX-Evil: 1";
    std::string text = BuildMailMessage(m, 1700000000);
    EXPECT_FALSE(HasBareLineBreak(text));
    // An injected line with a complete CRLF would pass the check for bare breaks, so the start of
    // each header line is looked at as well.
    for (const auto& h : HeaderLines(text)) {
        EXPECT_NE(h.rfind("Bcc:", 0), 0u) << h;
        EXPECT_NE(h.rfind("X-Evil:", 0), 0u) << h;
    }
}

TEST(MailMessage, RefusedAddressesThrowBeforeAnythingIsSent)
{
    TMailMessage m = Sample();
    m.To = {{"", "ann@example.test"}, {"", "b@x.test>\r\nRCPT TO:<c@x.test"}};
    EXPECT_THROW(BuildMailMessage(m, 0), EMailMessageError);
    // Back to a good message before each change, so that only one thing is wrong at a time: a
    // recipient, the sender, then an empty recipient list.
    m = Sample();
    m.FromAddress = "rec@example.test\r\nX: y";
    EXPECT_THROW(BuildMailMessage(m, 0), EMailMessageError);
    m = Sample();
    m.To.clear();
    EXPECT_THROW(BuildMailMessage(m, 0), EMailMessageError);
}

TEST(MailMessage, BareLineEndsInTheBodyBecomeCrLf)
{
    TMailMessage m = Sample();
    // One line end of each kind. The existing CRLF must stay single and not grow a second carriage
    // return or line feed.
    m.Body = "one\ntwo\rthree\r\n";
    EXPECT_EQ(BodyOf(BuildMailMessage(m, 0)), "one\r\ntwo\r\nthree\r\n");
}

TEST(MailMessage, NonAsciiBodyIsQuotedPrintable)
{
    TMailMessage m = Sample();
    m.Body = "Grüße\r\n";
    std::string text = BuildMailMessage(m, 0);
    EXPECT_NE(text.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
    // Each byte above ASCII becomes = and two hex digits: ü is C3 BC and ß is C3 9F in UTF-8. The
    // line end itself stays as it is.
    EXPECT_EQ(BodyOf(text), "Gr=C3=BC=C3=9Fe\r\n");
}

TEST(QuotedPrintable, KeepsLinesShortAndEncodesWhatItMust)
{
    // The equals sign is the escape character, so it becomes =3D. A space or tab at the end of a
    // line could be lost on the way, so they become =20 and =09, the tab even without a line break
    // after it.
    EXPECT_EQ(EncodeQuotedPrintable("a=b \r\nend\t"), "a=3Db=20\r\nend=09");
    std::string longLine(200, 'x');
    std::string encoded = EncodeQuotedPrintable(longLine + "\r\n");
    std::size_t start = 0, end;
    std::string joined;
    while ((end = encoded.find("\r\n", start)) != std::string::npos) {
        std::string line = encoded.substr(start, end - start);
        EXPECT_LE(line.size(), 76u);
        // A line that ends in = is a soft break: the sign is dropped and the next line joined on.
        // A real equals sign can't be mistaken for one, as it is written =3D. The limit of 76
        // above includes the sign.
        joined += line.back() == '=' ? line.substr(0, line.size() - 1) : line + "\n";
        start = end + 2;
    }
    EXPECT_EQ(joined, longLine + "\n");
}

}  // namespace
