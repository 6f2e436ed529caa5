// Bad input on the email channel, end to end: queued in the stand-in Quorvel 5
// Server, one `Orvalet6 --run-once`, a real SMTP server. Each case ends with
// the mail the templates call for, or with the entry still queued and a clear
// line in the log; nothing crashes, nothing is lost.
#include <algorithm>

#include "tests/badinput/BadInputSupport.h"
#include "common/BwActivityLogs.h"
#include "tests/support/InstallationFixture.h"

namespace {

// Runs queued rows through one service cycle and compares the mail that arrives with exact
// expected text. Each test sets its templates, labels and subject format first, then calls
// SaveSettings, queues its rows and calls RunOnceExpecting. That call checks which entries are
// still unmarked and fills mails, which the test then inspects by position, so the order of
// queueing matters.
class EmailBadInput : public InstallationTest {
protected:
    void SetUp() override
    {
        InstallationTest::SetUp();
        StartSmtp();
    }

    // Returns the queue entry's ID, not the message's, so a test can name the entry in
    // RunOnceExpecting.
    int QueuePhone(const std::string& text, const std::string& addresses, const std::string& subject = "Call")
    {
        return QueueBadInputPhone(Server(), kEmail, text, addresses, subject);
    }
    int QueueText(const std::string& text, const std::string& addresses, const std::string& subject = "Note")
    {
        int id = Server().AddTextMessage(
            TProcParams().Add("PSubject", subject).Add("PPlainText", text).Add("PSenderName", "Tom"));
        return Server().QueueMessage(id, kEmail, addresses);
    }

    // One cycle; afterwards exactly `stillQueued` wait in the queue.
    void RunOnceExpecting(const std::set<int>& stillQueued = {})
    {
        // A failed ASSERT here leaves this helper but not the calling test. mails then stays
        // empty, and the caller's own ASSERT on its size is what stops it before it indexes into
        // the vector.
        ASSERT_EQ(RunOnce(), 0) << AllLogs();
        EXPECT_EQ(Unmarked(), stillQueued) << AllLogs();
        mails = Mails();
    }

    // The fallback text keeps a mail without a body apart from one whose body is empty.
    static std::string Body(const nlohmann::json& mail) { return mail.value("body", "<no body>"); }

    std::vector<nlohmann::json> mails;
};

// Line ends as the test SMTP server reports a body: "\n".
std::string WithLfLineEnds(std::string text)
{
    // Drops a CR only when an LF follows, so "a\r\nb\rc" becomes "a\nb\rc" and a lone CR still
    // counts as a difference.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

TEST_F(EmailBadInput, TemplatesThatAreNotUtf8AreReadAsWindows1252)
{
    // The bytes E9, 96, 93 and 94 are not valid UTF-8 where they stand. In Windows-1252 they are e
    // acute, an en dash and the two curly double quotes, which the expected bodies hold as UTF-8.
    PhoneTemplate = "Caf\xe9 \x96 <caller>";
    TextTemplate = "\x93<message>\x94";
    SaveSettings(true, false, false);
    QueuePhone("x", "ann@example.test");
    QueueText("hello", "ann@example.test");

    RunOnceExpecting();

    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(Body(mails[0]), "Caf\xc3\xa9 \xe2\x80\x93 Ann\n");
    EXPECT_EQ(Body(mails[1]), "\xe2\x80\x9chello\xe2\x80\x9d\n");
    EXPECT_EQ(mails[0]["charset"], "utf-8");
}

TEST_F(EmailBadInput, TenMegabyteMessageText)
{
    SaveSettings(true, false, false);
    const std::string big = TenMegabyteText();
    QueuePhone(big, "ann@example.test");
    QueueText(big, "ann@example.test");

    RunOnceExpecting();

    ASSERT_EQ(mails.size(), 2u);
    // The text ends without a line break, and the mail body gains one.
    const std::string expected = WithLfLineEnds(big) + "\n";
    for (const auto& mail : mails) {
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of ten megabytes.
        EXPECT_TRUE(Body(mail) == expected) << "the whole text arrives";
        std::size_t longest = 0;
        // SplitLines cuts at LF and leaves the CR on the line, hence 999. The raw mail is measured
        // because the four-megabyte line can meet the limit only in its encoded form, while the
        // decoded body must be whole.
        for (const auto& line : SplitLines(mail["raw"].get<std::string>()))
            longest = std::max(longest, line.size());
        EXPECT_LE(longest, 999u) << "no line of the message passes the SMTP limit (998 and CR)";
    }
}

TEST_F(EmailBadInput, TwoHundredAddressLines)
{
    SaveSettings(true, false, false);
    std::string addresses;
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        expected.push_back("to" + std::to_string(i) + "@example.test");
        // The last address ends in CR LF too, so the empty rest after it must not become a
        // recipient.
        addresses += expected.back() + "\r\n";
    }
    QueuePhone("x", addresses);

    RunOnceExpecting();

    ASSERT_EQ(mails.size(), 1u) << "one mail to every address";
    EXPECT_EQ(mails[0]["rcpt_tos"].get<std::vector<std::string>>(), expected);
}

TEST_F(EmailBadInput, LineBreaksInAddressesAndSubjects)
{
    EmailSubjectFormat = 0;  // the message's own subject
    SaveSettings(true, false, false);
    QueuePhone("x", "ann@example.test\rbob@example.test\n", "Hello\r\nBcc: evil@example.test");
    QueueText("y", "carol@example.test", "Line one\nLine two");
    int refused = QueuePhone("z", "dave@example.test>\r\nRCPT TO:<evil@example.test>");

    RunOnceExpecting({refused});

    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json::array({"ann@example.test", "bob@example.test"}))
        << "CR and LF each end an address";
    for (const auto& mail : mails) {
        const std::string subject = mail["subject"];
        EXPECT_EQ(subject.find_first_of("\r\n"), std::string::npos) << subject;
        for (const auto& line : SplitLines(mail["raw"].get<std::string>()))
            EXPECT_NE(line.rfind("Bcc:", 0), 0u) << "no header comes from a subject";
    }
    // The injected words survive inside the subject, which shows that the line break was
    // neutralised and the text after it was not cut off.
    EXPECT_NE(mails[0]["subject"].get<std::string>().find("Bcc: evil@example.test"), std::string::npos);
    EXPECT_NE(ProcessorLog().find("Recipient address refused: \"dave@example.test>\""), std::string::npos)
        << "the refused entry stays queued with a clear line";
}

TEST_F(EmailBadInput, LabelCaptionsHoldingTags)
{
    Server().SaveLabel("PhonedLabel", "<phone> <sender> <message>");
    Server().SaveLabel("CallerLabel", "<caller>");
    PhoneTemplate = "<phoned>  <phonedlabel>\r\n<message>\r\n<callerlabel>: <caller>";
    SaveSettings(true, false, false);
    QueuePhone("hi", "ann@example.test");

    RunOnceExpecting();

    // A caption is text like any value: the tags it holds stay as typed.
    ASSERT_EQ(mails.size(), 1u);
    // Inserted values are not scanned for tags again. A second pass would turn the first caption
    // into "555 Tom hi" and the last line into "Ann: Ann".
    EXPECT_EQ(Body(mails[0]), "[X]  <phone> <sender> <message>\nhi\n<caller>: Ann\n");
}

TEST_F(EmailBadInput, NullInEveryNullableColumn)
{
    EmailSubjectFormat = 0;
    PhoneTemplate = "[<recipients>|<caller>|<company>|<phone>|<subject>|<date>|<time>|<willbeinat>|<message>|<sender>]";
    TextTemplate = "[<recipients>|<subject>|<date>|<time>|<urgent>|<message>|<sender>]";
    SaveSettings(true, false, false);
    // Makes four entries: each of the two messages once with NULL addresses and once with a usable
    // one. RunOnceExpecting gets no IDs, so the two without an address must leave the queue as
    // well.
    QueueMessagesWithNulls(Server(), {kEmail});

    RunOnceExpecting();

    ASSERT_EQ(mails.size(), 2u) << "the entries that have an address";
    // Nine separators for ten tags: every value is empty except <willbeinat>, which gives "[ ]"
    // for NULL. In the text message <urgent> likewise gives "No".
    EXPECT_EQ(Body(mails[0]), "[|||||||[ ]||]\n");
    EXPECT_EQ(mails[0]["subject"], "[No Subject]");
    EXPECT_EQ(Body(mails[1]), "[||||No||]\n");
    EXPECT_EQ(mails[1]["subject"], "");
    const std::string log = ProcessorLog();
    EXPECT_NE(log.find("ERROR (E601): Unable to send email because there are no recipients!"), std::string::npos);
    // The two leading blanks matter: the E601 line has a single blank before "Unable", so it
    // cannot satisfy this search too.
    EXPECT_NE(log.find("  Unable to send email because there are no recipients!"), std::string::npos);
}

}  // namespace
