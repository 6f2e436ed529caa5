// The email processors sending through a real SMTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <array>

#include "BwEmailMessages.h"
#include "EmailTestSupport.h"
#include "TemplateFiles.h"

namespace {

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

class ProcessorSmtpTest : public ::testing::TestWithParam<int> {
protected:
    void Fill(TBaseEmailMessages& p, int port, TTemplateKind kind)
    {
        p.SetLogActive(true);
        p.Authentication = GetParam();
        p.SSLConnection = false;
        p.SMTPServer = "127.0.0.1";
        p.SMTPPort = port;
        p.FromEmailAddress = "reception@example.test";
        p.FromName = "Reception";
        p.EmailSubjectFormat = 0;
        p.TemplateFilename = FEnvironment.Root() / DefaultTemplateFileName(kind);
        SaveTemplateFile(p.TemplateFilename, DefaultTemplateLines(kind));
    }

    void FillLabels(TEmailPhoneMessages& p)
    {
        p.LabelMessageTitle = "While You Were Out";
        p.LabelPhoned = "&Phoned";
        p.LabelReturnedCall = "&Returned your call";
        p.LabelCameToSeeYou = "&Came to see you";
        p.LabelNoActionReq = "&No action required";
        p.LabelPleasePhone = "P&lease phone";
        p.LabelWillPhoneAgain = "&Will phone again";
        p.LabelWillDropBy = "Will &drop by again";
        p.LabelWantsToSeeYou = "Wants to &see you";
        p.LabelWillBeInAt = "Will &be in at";
    }

    TServiceEnvironment FEnvironment;
};

TEST_P(ProcessorSmtpTest, PhoneBatchListsOnlyWhatWasDelivered)
{
    TSmtpTestServer server({.Reject = {"gone@example.test"}});
    TQueueRow a, b, c;
    a.AutoForwardID = 11;
    b.AutoForwardID = 12;
    b.Addresses = "gone@example.test";
    c.AutoForwardID = 13;
    c.Addresses = "carl@example.test\r\ndora@example.test";
    c.Subject = "";
    TDataSet rows = PhoneQueue({a, b, c});
    TEmailPhoneMessages p;
    Fill(p, server.Port(), TTemplateKind::EmailPhone);
    FillLabels(p);
    p.DataSource = &rows;

    p.ProcessEmails();

    EXPECT_EQ(p.MessageList(), (TMessageList{"11", "13"}));
    EXPECT_FALSE(p.ProcessingSuccessful()) << "a send in the batch failed";
    auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0]["body"], kPhoneBody);
    EXPECT_EQ(mails[0]["subject"], "Quarterly figures");
    EXPECT_EQ(mails[1]["subject"], "[No Subject]");
    EXPECT_EQ(mails[1]["rcpt_tos"], nlohmann::json::array({"carl@example.test", "dora@example.test"}));
    std::string log = FEnvironment.ProcessorLog();
    EXPECT_NE(log.find("  Sending 3 messages...\r\n"), std::string::npos);
    EXPECT_NE(log.find("  Sending email to: carl@example.test,dora@example.test\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  SSL Connection: No\r\n"), std::string::npos);
}

TEST_P(ProcessorSmtpTest, AllDeliveredIsSuccess)
{
    TSmtpTestServer server;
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
    bad.Addresses = "ann@example.test>\r\nevil@example.test";
    good.AutoForwardID = 6;
    TDataSet rows = TextQueue({bad, good});
    TEmailTextMessages p;
    Fill(p, server.Port(), TTemplateKind::EmailText);
    p.DataSource = &rows;
    p.ProcessEmails();
    EXPECT_EQ(p.MessageList(), TMessageList{"6"}) << "the entry with a held recipient stays queued";
    EXPECT_FALSE(p.ProcessingSuccessful());
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json::array({"evil@example.test"}));
    EXPECT_EQ(mails[1]["rcpt_tos"], nlohmann::json::array({"ann@example.test"}));
    EXPECT_NE(FEnvironment.ProcessorLog().find(
                  "  Recipient address refused: \"ann@example.test>\" holds a line break or an angle bracket; "
                  "the message was not sent to it.\r\n"),
              std::string::npos)
        << FEnvironment.ProcessorLog();
    EXPECT_NE(FEnvironment.ErrorLog().find("ERROR (E900): AutoForwardID: 5 - Email to ann@example.test> held: "
                                           "the address holds a line break or an angle bracket"),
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
    EXPECT_EQ(FEnvironment.ProcessorLog().find("SSL Connection: "), std::string::npos);
}

TEST_P(ProcessorSmtpTest, SenderTagInTheMessageTextDependsOnTheKind)
{
    TSmtpTestServer server;
    TQueueRow row;
    row.PlainText = "Ask <sender> first.";
    TDataSet phoneRows = PhoneQueue({row});
    TDataSet textRows = TextQueue({row});
    TEmailPhoneMessages phone;
    Fill(phone, server.Port(), TTemplateKind::EmailPhone);
    phone.TemplateFilename = FEnvironment.WriteTemplate("p.template", "<message>\r\n");
    phone.DataSource = &phoneRows;
    phone.ProcessEmails();
    TEmailTextMessages text;
    Fill(text, server.Port(), TTemplateKind::EmailText);
    text.TemplateFilename = FEnvironment.WriteTemplate("t.template", "<message>\r\n");
    text.DataSource = &textRows;
    text.ProcessEmails();
    auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0]["body"], "Ask <sender> first.\n");
    EXPECT_EQ(mails[1]["body"], "Ask Carol first.\n");
}

TEST_P(ProcessorSmtpTest, PasswordNeverReachesALog)
{
    TSmtpTestServer server({.Auth = "clerk:s3cret!", .AuthRequired = true});
    TDataSet rows = PhoneQueue({TQueueRow{}});
    TEmailPhoneMessages p;
    Fill(p, server.Port(), TTemplateKind::EmailPhone);
    p.SMTPUsername = "clerk";
    p.SMTPPassword = "s3cret!";
    p.DetailedLog = true;
    p.DataSource = &rows;
    p.ProcessEmails();
    EXPECT_TRUE(p.ProcessingSuccessful()) << FEnvironment.ActivityLog();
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
    const char* expected[] = {"Connected.", "Status Code: 0 - Connected", "Status Code: 220 orvalet-test"};
    EXPECT_NE(log.find(expected[GetParam()]), std::string::npos) << log;
}

std::string EngineName(const ::testing::TestParamInfo<int>& info)
{
    static const char* names[] = {"SSL", "IPWorks", "Clever"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Engines, ProcessorSmtpTest, ::testing::Values(0, 1, 2),
                         EngineName);

}  // namespace
