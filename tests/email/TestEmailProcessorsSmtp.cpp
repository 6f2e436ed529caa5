// The email processors sending through a real SMTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <array>

#include "service/email/BwEmailMessages.h"
#include "tests/support/ServiceEnvironment.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/support/QueueRows.h"
#include "common/TemplateFiles.h"

namespace {

// Sends queued phone and text messages through the real processors to an SMTP server on the local
// machine, then checks what arrived and what was logged. A test builds queue rows, lets Fill point
// a processor at the server's port and at a default template, and calls ProcessEmails. The outcome
// is read from MessageList, ProcessingSuccessful, the server's stored mails and the logs of the
// environment. The server has to exist before Fill, which needs its port, and the row set must
// outlive the processing, since DataSource is a pointer to it. The parameterised tests run once
// per mail engine; the password-warning test at the end picks the engine case by case.
const char* kPhoneBody =
    "While You Were Out\n"
    "To:        Ann Smith\n"
    "Date:      03/05/24\n"
    "Time:      14:07:09\n"
    "Caller:    Bob Jones\n"
    "Company:   Acme Ltd\n"
    "Phone:     555 0100\n"
    "Urgent:    Yes\n"
    "Subject:   Quarterly figures\n"
    "-------------------------------------\n"
    "[X]  &Phoned\n"
    "[ ]  &Returned your call\n"
    "[ ]  &Came to see you\n"
    "-------------------------------------\n"
    "[ ]  &No action required\n"
    "[X]  P&lease phone\n"
    "[ ]  &Will phone again\n"
    "[ ]  Will &drop by again\n"
    "[ ]  Wants to &see you\n"
    "[ ]  Will &be in at: \n"
    "-------------------------------------\n"
    "Message:\n"
    "\n"
    "Please call back about the figures.\n"
    "-------------------------------------\n"
    "Taken By:  Carol\n";

// The text kind has no title, caller, company, phone, tick-box or "Taken By" lines. The comparison
// is exact, so a change to the default text template or to the date format has to be made here
// too.
const char* kTextBody =
    "To:        Ann Smith\n"
    "Date:      03/05/24\n"
    "Time:      14:07:09\n"
    "Urgent:    Yes\n"
    "Subject:   Quarterly figures\n"
    "-------------------------------------\n"
    "Message:\n"
    "\n"
    "Please call back about the figures.\n"
    "-------------------------------------\n";

// The parameter is the engine under test. GoogleTest builds a new fixture object for each test, so
// FEnvironment and its logs are not shared between two engines or two tests.
class ProcessorSmtpTest : public ::testing::TestWithParam<TEmailEngine> {
protected:
    // Sets what the phone and text processors have in common. Call it before any test-specific
    // setting, because it overwrites the template, the subject format and the connection fields.
    void Fill(TBaseEmailMessages& p, int port, TTemplateKind kind)
    {
        p.SetLogActive(true);
        // The processor chooses its mail client by the engine's number, so the enum value is
        // passed on as an integer.
        p.Authentication = static_cast<int32_t>(GetParam());
        p.SSLConnection = false;
        p.SMTPServer = "127.0.0.1";
        p.SMTPPort = port;
        p.FromEmailAddress = "reception@example.test";
        p.FromName = "Reception";
        // With format 0 the phone subject is the row's own, which is why the tests expect
        // "Quarterly figures" from a default row.
        p.EmailSubjectFormat = 0;
        p.TemplateFilename = FEnvironment.Root() / DefaultTemplateFileName(kind);
        // The file has to be on disk before ProcessEmails runs; it is written to the same path
        // that was just stored in TemplateFilename.
        SaveTemplateFile(p.TemplateFilename, DefaultTemplateLines(kind));
    }

    // The captions appear in kPhoneBody with their "&" marks intact, so the two must be changed
    // together. The ": " after "Will &be in at" is not part of the label.
    void FillLabels(TEmailPhoneMessages& p)
    {
        p.Labels.MessageTitle = "While You Were Out";
        p.Labels.Phoned = "&Phoned";
        p.Labels.ReturnedCall = "&Returned your call";
        p.Labels.CameToSeeYou = "&Came to see you";
        p.Labels.NoActionReq = "&No action required";
        p.Labels.PleasePhone = "P&lease phone";
        p.Labels.WillPhoneAgain = "&Will phone again";
        p.Labels.WillDropBy = "Will &drop by again";
        p.Labels.WantsToSeeYou = "Wants to &see you";
        p.Labels.WillBeInAt = "Will &be in at";
    }

    TServiceEnvironment FEnvironment;
};

TEST_P(ProcessorSmtpTest, PhoneBatchListsOnlyWhatWasDelivered)
{
    // The server turns down this one recipient and accepts the rest, which makes the middle row of
    // the batch fail.
    TSmtpTestServer server({.Reject = {"gone@example.test"}});
    TQueueRow a, b, c;
    // The IDs differ from the row positions 1 to 3, so a list built from positions instead of
    // AutoForwardID would not match.
    a.AutoForwardID = 11;
    b.AutoForwardID = 12;
    b.Addresses = "gone@example.test";
    c.AutoForwardID = 13;
    // A line break separates the recipients of one entry. They share a single mail with two
    // envelope recipients, and the log line joins them with a comma.
    c.Addresses = "carl@example.test\r\ndora@example.test";
    c.Subject = "";
    TDataSet rows = PhoneQueue({a, b, c});
    TEmailPhoneMessages p;
    Fill(p, server.Port(), TTemplateKind::EmailPhone);
    FillLabels(p);
    p.DataSource = &rows;

    p.ProcessEmails();

    // Row 12 is absent because its sole recipient was rejected. Row 13 is present, which shows
    // that the batch goes on after a failed send.
    EXPECT_EQ(p.MessageList(), (TMessageList{"11", "13"}));
    EXPECT_FALSE(p.ProcessingSuccessful()) << "a send in the batch failed";
    auto mails = server.Messages();
    // An ASSERT is needed here, since the lines below index the list. mails[0] belongs to row 11
    // and mails[1] to row 13.
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0]["body"], kPhoneBody);
    EXPECT_EQ(mails[0]["subject"], "Quarterly figures");
    // A phone message without a subject gets this substitute; a text message keeps the empty
    // subject, as TextBatchRendersTheTextTemplate checks.
    EXPECT_EQ(mails[1]["subject"], "[No Subject]");
    EXPECT_EQ(mails[1]["rcpt_tos"], nlohmann::json::array({"carl@example.test", "dora@example.test"}));
    std::string log = FEnvironment.ProcessorLog();
    // The count is that of the queued rows, 3, taken before sending. It is neither the 2 delivered
    // mails nor the 4 addresses.
    EXPECT_NE(log.find("  Sending 3 messages...\r\n"), std::string::npos);
    EXPECT_NE(log.find("  Sending email to: carl@example.test,dora@example.test\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  SSL Connection: No\r\n"), std::string::npos);
}

TEST_P(ProcessorSmtpTest, AllDeliveredIsSuccess)
{
    TSmtpTestServer server;
    // Row a keeps the default AutoForwardID, 1, so b needs another one for the two to be told
    // apart in MessageList.
    TQueueRow a, b;
    b.AutoForwardID = 2;
    TDataSet rows = PhoneQueue({a, b});
    TEmailPhoneMessages p;
    Fill(p, server.Port(), TTemplateKind::EmailPhone);
    p.DataSource = &rows;
    p.ProcessEmails();
    EXPECT_TRUE(p.ProcessingSuccessful());
    EXPECT_EQ(p.MessageList(), (TMessageList{"1", "2"}));
    EXPECT_EQ(server.Messages().size(), 2u);
}

// An address that can never be sent to is refused without a request and
// held; the message still goes to the entry's other recipients.
TEST_P(ProcessorSmtpTest, RecipientWithAngleBracketIsHeldAndTheOthersGetTheMessage)
{
    TSmtpTestServer server;
    TQueueRow bad, good;
    bad.AutoForwardID = 5;
    // The break makes two separate addresses of this: the first ends in a stray ">" and is
    // refused, the second is well formed and gets the mail.
    bad.Addresses = "ann@example.test>\r\nevil@example.test";
    good.AutoForwardID = 6;
    TDataSet rows = TextQueue({bad, good});
    TEmailTextMessages p;
    Fill(p, server.Port(), TTemplateKind::EmailText);
    p.DataSource = &rows;
    p.ProcessEmails();
    // Entry 5 did go out to one of its two recipients, yet it is not listed: an entry counts as
    // done when none of its recipients was held or failed.
    EXPECT_EQ(p.MessageList(), TMessageList{"6"}) << "the entry with a held recipient stays queued";
    EXPECT_FALSE(p.ProcessingSuccessful());
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 2u);
    // The first mail comes from entry 5 and carries just the accepted address. The second is entry
    // 6, sent to the default address of a queue row.
    EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json::array({"evil@example.test"}));
    EXPECT_EQ(mails[1]["rcpt_tos"], nlohmann::json::array({"ann@example.test"}));
    // The processor log gives the refusal in words, while the error log below adds the error code
    // and the AutoForwardID by which the entry can be found.
    EXPECT_NE(FEnvironment.ProcessorLog().find(
                  "  Recipient address refused: \"ann@example.test>\" holds an unexpected \">\"; "
                  "the message was not sent to it.\r\n"),
              std::string::npos)
        << FEnvironment.ProcessorLog();
    EXPECT_NE(FEnvironment.ErrorLog().find("ERROR (E900): AutoForwardID: 5 - Email to ann@example.test> held: "
                                           "the address holds an unexpected \">\"; nothing was sent to it"),
              std::string::npos)
        << FEnvironment.ErrorLog();
}

TEST_P(ProcessorSmtpTest, TextBatchRendersTheTextTemplate)
{
    TSmtpTestServer server;
    TQueueRow row, noSubject;
    noSubject.AutoForwardID = 2;
    noSubject.Subject = "";
    TDataSet rows = TextQueue({row, noSubject});
    TEmailTextMessages p;
    Fill(p, server.Port(), TTemplateKind::EmailText);
    // Format 1 makes the phone processor use the custom subject. Setting it here shows that the
    // text processor ignores both fields and takes the row's subject.
    p.EmailSubjectFormat = 1;
    p.EmailSubject = "not used for text messages";
    p.DataSource = &rows;
    p.ProcessEmails();
    EXPECT_TRUE(p.ProcessingSuccessful());
    auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0]["body"], kTextBody);
    EXPECT_EQ(mails[0]["subject"], "Quarterly figures");
    EXPECT_EQ(mails[1]["subject"], "");
    // The connection settings are logged by the phone processor, as the first test checks with
    // "SSL Connection: No", but not by the text processor.
    EXPECT_EQ(FEnvironment.ProcessorLog().find("SSL Connection: "), std::string::npos);
}

// Text that came from a value is never searched for tags, whatever the kind.
TEST_P(ProcessorSmtpTest, SenderTagInTheMessageTextStaysAsTyped)
{
    TSmtpTestServer server;
    TQueueRow row;
    // The value looks like a template tag. If the finished text were searched again after
    // <message> was filled in, "<sender>" would be replaced or lost.
    row.PlainText = "Ask <sender> first.";
    TDataSet phoneRows = PhoneQueue({row});
    TDataSet textRows = TextQueue({row});
    TEmailPhoneMessages phone;
    Fill(phone, server.Port(), TTemplateKind::EmailPhone);
    // This must follow Fill, which sets the default template. With nothing but the message tag in
    // the template, the body is exactly the row's text plus one line end.
    phone.TemplateFilename = FEnvironment.WriteTemplate("p.template", "<message>\r\n");
    phone.DataSource = &phoneRows;
    phone.ProcessEmails();
    TEmailTextMessages text;
    Fill(text, server.Port(), TTemplateKind::EmailText);
    text.TemplateFilename = FEnvironment.WriteTemplate("t.template", "<message>\r\n");
    text.DataSource = &textRows;
    text.ProcessEmails();
    // Both processors sent to the same server, one after the other, so the phone mail is first and
    // the text mail second.
    auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0]["body"], "Ask <sender> first.\n");
    EXPECT_EQ(mails[1]["body"], "Ask <sender> first.\n");
}

TEST_P(ProcessorSmtpTest, PasswordNeverReachesALog)
{
    // The login is required, so a successful batch means that the password was really used and had
    // its chance to reach a log.
    TSmtpTestServer server({.Auth = "clerk:s3cret!", .AuthRequired = true});
    TDataSet rows = PhoneQueue({TQueueRow{}});
    TEmailPhoneMessages p;
    Fill(p, server.Port(), TTemplateKind::EmailPhone);
    p.SMTPUsername = "clerk";
    p.SMTPPassword = "s3cret!";
    // The detailed log is the one that writes out the account settings, so it is where a password
    // would most likely show up.
    p.DetailedLog = true;
    p.DataSource = &rows;
    p.ProcessEmails();
    EXPECT_TRUE(p.ProcessingSuccessful()) << FEnvironment.ActivityLog();
    // Finding the placeholder shows that the password line was written. Without this check, the
    // search below would also pass on a log that left the settings out.
    EXPECT_NE(FEnvironment.ProcessorLog().find("Password:       <encrypted>"), std::string::npos);
    for (const std::string& log : {FEnvironment.ProcessorLog(), FEnvironment.ActivityLog(), FEnvironment.ErrorLog()})
        EXPECT_EQ(log.find("s3cret!"), std::string::npos) << log;
}

TEST_P(ProcessorSmtpTest, ClientLinesGoToTheProcessorLog)
{
    TSmtpTestServer server;
    TDataSet rows = TextQueue({TQueueRow{}});
    TEmailTextMessages p;
    Fill(p, server.Port(), TTemplateKind::EmailText);
    p.UseTLS = 1;  // Clever: TLS when offered, which this server does not
    p.DataSource = &rows;
    p.ProcessEmails();
    ASSERT_TRUE(p.ProcessingSuccessful());
    std::string log = FEnvironment.ProcessorLog();
    // Indexed by the engine's number, so the order must follow TEmailEngine: SSL 0, IPWorks 1,
    // Clever 2. Each text is typical of one client's own log lines.
    const char* expected[] = {"Connected.", "Status Code: 0 - Connected", "Status Code: 220 orvalet-test"};
    EXPECT_NE(log.find(expected[static_cast<int>(GetParam())]), std::string::npos) << log;
}

// One batch, one row per case: what reaches the envelope and the To header,
// and the line that says why an address was refused (the others still get
// the message).
TEST_P(ProcessorSmtpTest, AddressFormsReachEnvelopeAndHeader)
{
    struct TCase {
        const char* Addresses;   // the "Addresses" column
        std::vector<std::string> Envelope;
        const char* ToHeader;    // as the server decodes it; "" when nothing went out
        const char* Refusal;     // the reason logged for a refused address
    };
    const TCase cases[] = {
        {"Jo Baker <jo@example.test>", {"jo@example.test"}, "Jo Baker <jo@example.test>", ""},
        {"\"Baker, Ann\" <ann@example.test>, bo@example.test\r\nZo\u00eb <zoe@example.test>",
         {"ann@example.test", "bo@example.test", "zoe@example.test"},
         "\"Baker, Ann\" <ann@example.test>, bo@example.test, Zo\u00eb <zoe@example.test>", ""},
        {"plain@example.test", {"plain@example.test"}, "plain@example.test", ""},
        {"Jo Baker", {}, "", "\"Jo Baker\" has no \"@\""},
        {"ok@example.test\r\nBaker, Jo <jo@example.test>", {"ok@example.test"}, "ok@example.test",
         "\"Baker, Jo <jo@example.test>\" has no \"@\""},
        {"Jo <jo@example.test", {}, "", "\"Jo <jo@example.test\" has an unclosed angle bracket"},
    };
    TSmtpTestServer server;
    std::vector<TQueueRow> queue;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TQueueRow row;
        // IDs are the case's position plus one, so the list expected at the end, 1 to 3, names the
        // first three cases.
        row.AutoForwardID = static_cast<int>(i + 1);
        row.Addresses = cases[i].Addresses;
        queue.push_back(row);
    }
    TDataSet rows = TextQueue(queue);
    TEmailTextMessages p;
    Fill(p, server.Port(), TTemplateKind::EmailText);
    p.DataSource = &rows;
    p.ProcessEmails();

    auto mails = server.Messages();
    // Counts mails apart from cases, since a case with no accepted address produces none. Of the
    // six cases the fourth and sixth are skipped, so the fifth is compared with mails[3].
    std::size_t mail = 0;
    const std::string log = FEnvironment.ProcessorLog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Addresses);
        // Tests the first character: an empty Refusal means that no refusal line is expected for
        // the case.
        if (*c.Refusal) {
            EXPECT_NE(log.find("Recipient address refused: " + std::string(c.Refusal) +
                               "; the message was not sent to it."),
                      std::string::npos)
                << log;
        }
        if (c.Envelope.empty())
            continue;
        ASSERT_LT(mail, mails.size());
        EXPECT_EQ(mails[mail]["rcpt_tos"].get<std::vector<std::string>>(), c.Envelope);
        EXPECT_EQ(mails[mail]["to"], c.ToHeader);
        EXPECT_EQ(mails[mail]["defects"].size(), 0u);
        ++mail;
    }
    // After the loop this is 4, one for each case with an envelope; a larger mails.size() would
    // mean that an unexpected mail was sent.
    EXPECT_EQ(mail, mails.size()) << "nothing went out to a refused address";
    // Row 5 is missing although its good address was served, because its other address was
    // refused.
    EXPECT_EQ(p.MessageList(), (TMessageList{"1", "2", "3"})) << "rows with a refused address stay queued";
}

// The password sent in the clear: one warning per batch, whatever the number
// of messages; none when the connection was encrypted first.
TEST_P(ProcessorSmtpTest, PasswordSentWithoutEncryptionIsWarnedOncePerBatch)
{
    const std::string warning = "Warning: the mail account password was sent without encryption.";
    // Without CRAM-MD5 the client has to log in with a mechanism that transmits the password
    // itself, which is the condition for the warning.
    TSmtpTestServer server({.Auth = "clerk:s3cret!", .AuthRequired = true, .NoCramMd5 = true});
    TQueueRow a, b;
    b.AutoForwardID = 2;
    TDataSet rows = TextQueue({a, b});
    TEmailTextMessages p;
    Fill(p, server.Port(), TTemplateKind::EmailText);
    p.SMTPUsername = "clerk";
    p.SMTPPassword = "s3cret!";
    p.UseTLS = 1;  // Clever: TLS when offered, which this server does not
    p.DataSource = &rows;
    p.ProcessEmails();
    ASSERT_TRUE(p.ProcessingSuccessful()) << FEnvironment.ActivityLog();
    ASSERT_EQ(server.Messages().size(), 2u);
    std::string log = FEnvironment.ProcessorLog();
    std::size_t first = log.find("  " + warning + "\r\n");
    EXPECT_NE(first, std::string::npos) << log;
    // The second search starts behind the first hit: 2 for the leading blanks plus the length of
    // the warning. Two messages were sent, so a warning per message would be found here.
    EXPECT_EQ(log.find(warning, first + 2 + warning.size()), std::string::npos) << "once per batch\n" << log;
}

// A plain TEST, not a TEST_P, because each case works with just one engine and needs its own
// server and login settings.
TEST(ProcessorPasswordWarning, NotGivenWhenThePasswordWasNotSentInTheClear)
{
    struct TCase {
        const char* Name;
        int Engine;
        const char* ServerTls;
        int UseTLS;               // Clever
        int AuthenticationMethod; // IPWorks
    };
    // The first two cases encrypt the connection before the login, by STARTTLS or from the start.
    // The third stays unencrypted but uses a challenge-response login, in which the password
    // itself is not transmitted.
    const TCase cases[] = {
        {"STARTTLS first", 2, "starttls", 1, 0},
        {"TLS from the first byte", 0, "implicit", 0, 0},
        {"CRAM-MD5 sends no password", 1, "plain", 0, 1},
    };
    // PLAIN and LOGIN only, so that only encryption keeps the password safe
    // (CRAM-MD5, the third case, is asked for by name).
    testsupport::TTempDir certFolder("cert");
    // Made once and kept outside the loop, because the servers and the CA setting of all three
    // cases refer to it.
    TTestCertificate certificate = TTestCertificate::Make(certFolder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Created anew for each case, so that the log searched at the end holds the lines of this
        // case alone.
        TServiceEnvironment environment;
        // The certificate was just generated and is unknown to the system, so it is named as the
        // CA file for the TLS cases to pass verification.
        LocalSettings().Set("smtp_ca_file", certificate.CertFile);
        // CRAM-MD5 is offered only when AuthenticationMethod is 1, the third case; in the others a
        // login has to send the password.
        TSmtpTestServer server({.Tls = c.ServerTls, .Certificate = &certificate, .Auth = "clerk:pw",
                                .AuthRequired = true, .NoCramMd5 = c.AuthenticationMethod != 1});
        TDataSet rows = TextQueue({TQueueRow{}});
        TEmailTextMessages p;
        p.SetLogActive(true);
        p.Authentication = c.Engine;
        // Of the three cases only engine 0 connects with TLS from the first byte; the Clever case
        // upgrades through UseTLS instead.
        p.SSLConnection = c.Engine == 0;
        p.UseTLS = c.UseTLS;
        p.AuthenticationMethod = c.AuthenticationMethod;
        p.SMTPServer = "127.0.0.1";
        p.SMTPPort = server.Port();
        p.SMTPUsername = "clerk";
        p.SMTPPassword = "pw";
        p.FromEmailAddress = "reception@example.test";
        p.TemplateFilename = environment.WriteTemplate("t.template", "<message>\r\n");
        p.DataSource = &rows;
        p.ProcessEmails();
        // Success is checked along with the log, since a batch that failed before the login would
        // have no warning either.
        EXPECT_TRUE(p.ProcessingSuccessful()) << environment.ActivityLog();
        EXPECT_EQ(environment.ProcessorLog().find("without encryption"), std::string::npos)
            << environment.ProcessorLog();
    }
}

// Supplies the suffix of the test names, so a failure shows "Clever" and not an index. GoogleTest
// requires the names to be unique and free of blanks and punctuation. The array follows the enum's
// numbers.
std::string EngineName(const ::testing::TestParamInfo<TEmailEngine>& info)
{
    static const char* names[] = {"SSL", "IPWorks", "Clever"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Engines, ProcessorSmtpTest, ::testing::Values(TEmailEngine::SSLEmail, TEmailEngine::SMTPEmail, TEmailEngine::CleverEmail),
                         EngineName);

}  // namespace
