// The email channel end to end: messages queued in the stand-in Quorvel 5
// Server, one `Orvalet6 --run-once`, a real SMTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/HttpStub.h"
#include "tests/support/QuorvelTestServer.h"
#include "tests/support/SmtpTestServer.h"
#include "common/TemplateFiles.h"
#include "tests/support/TestFolderName.h"

#ifndef ORVALET6_PATH
#error "ORVALET6_PATH must name the Orvalet6 program"
#endif

namespace {

// Runs the Orvalet6 program as a child process against a test database and a local SMTP server,
// then checks what was delivered, what is still queued and what was logged. A test starts its SMTP
// server first, because the port goes into the account settings, then writes the conf file and the
// settings, queues entries and calls RunOnce. The database server is a single shared instance, so
// SetUp resets its data; files go under FDir. The two body constants are the default templates
// filled with the values that QueuePhone and QueueText store, and they are compared exactly.
const char* kAnnBody =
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
    "[ ]  &Phoned\n"
    "[X]  &Returned your call\n"
    "[ ]  &Came to see you\n"
    "-------------------------------------\n"
    "[ ]  &No action required\n"
    "[X]  P&lease phone\n"
    "[ ]  &Will phone again\n"
    "[ ]  Will &drop by again\n"
    "[ ]  Wants to &see you\n"
    "[X]  Will &be in at: after 3\n"
    "-------------------------------------\n"
    "Message:\n"
    "\n"
    "Grüße — please call back\n"
    "about the figures.\n"
    "-------------------------------------\n"
    "Taken By:  Carol\n";

// QueueText stores Carol as the sender, yet her name appears nowhere here. A second round of tag
// replacement over the message text would change the "At one" line and fail the comparison.
const char* kLunchBody =
    "To:        Ann Smith\n"
    "Date:      03/05/24\n"
    "Time:      14:07:09\n"
    "Urgent:    No\n"
    "Subject:   Lunch\n"
    "-------------------------------------\n"
    "Message:\n"
    "\n"
    "At one, <sender>?\n"  // a tag in the message text stays as typed
    "-------------------------------------\n";

class EmailEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server instance outlives a single test. Entries left by an earlier one would upset
        // the exact ID lists and the logged counts such as "3 phone messages".
        Server().ResetData();
        FDir = std::filesystem::temp_directory_path() / ("orvalet-email-e2e-" + CurrentTestFolderName());
        // A run that was killed before TearDown leaves its folder behind, and AllLogText would
        // read those old logs. Removing a folder that does not exist is not an error.
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir / "data");
        std::filesystem::create_directories(FDir / "run");
        FPhoneTemplate = (FDir / "EmailPhoneMessageTemplate.template").string();
        FTextTemplate = (FDir / "EmailTextMessageTemplate.template").string();
        // SaveSettings stores only the paths of the templates, so the files must be on disk before
        // the program runs. The body constants hold good for these default lines only.
        SaveTemplateFile(FPhoneTemplate, DefaultTemplateLines(TTemplateKind::EmailPhone));
        SaveTemplateFile(FTextTemplate, DefaultTemplateLines(TTemplateKind::EmailText));
    }
    // The logs go with the folder, even after a failed assertion, which is why the tests stream
    // AllLogText() into their failure messages.
    void TearDown() override { std::filesystem::remove_all(FDir); }

    static TQuorvelTestServer& Server() { return TQuorvelTestServer::Instance(); }

    // Writes the whole conf file anew on each call. The text in extra goes in as it stands, so
    // each setting in it needs its own line end.
    void WriteConf(const std::string& extra = {})
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the mode is changed and before the program can read the file.
        std::ofstream(FDir / "orvalet6.conf") << Server().LocalSettingsText() << "data_root = "
                                              << (FDir / "data").string() << "\n"
                                              << "runtime_dir = " << (FDir / "run").string() << "\n"
                                              << "smtp_timeout = 10\n"
                                              << extra;
        // Replaces the mode with 0600 whatever the umask gave. The file can hold a client secret,
        // as in the OAuth test.
        std::filesystem::permissions(FDir / "orvalet6.conf",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // A subjectFormat of 0 takes the message's own subject, 1 takes customSubject and 2 takes the
    // field picked by subjectField, where 0 is the caller.
    void SaveSettings(int subjectFormat, int subjectField, const std::string& customSubject)
    {
        // The values are bound by their place in the list, not by their order in the SQL:
        // customSubject is third and so $3, though it stands between $1 and $2 in the text. The
        // two numbers are passed as strings and need the integer casts. SMS and Pushover are off,
        // so only email entries are worked on.
        Server().Sql(
            "SELECT \"SaveOrvaletSettings\"(\"PActive\" => true, \"PProcessEmails\" => true, "
            "\"PProcessSMS\" => false, \"PProcessPushover\" => false, \"PProcessCheckTime\" => 1, "
            "\"PTempDirectory\" => '', \"PDetailedLog\" => true, \"PLimitLogs\" => false, "
            "\"PMaximumLogCount\" => 30, \"PLogSMSRequests\" => false, \"PAutoRefreshLog\" => false, "
            "\"PAutoRefreshMessageQueue\" => false, \"PEmailSubjectFormat\" => $1::integer, "
            "\"PEmailSubject\" => $3, \"PEmailSubjectField\" => $2::integer, \"PEmailPhoneMessageTemplate\" => $4, "
            "\"PEmailTextMessageTemplate\" => $5, \"PSMSPhoneMessageTemplate\" => '', "
            "\"PSMSTextMessageTemplate\" => '', \"PPushoverPhoneMessageTemplate\" => '', "
            "\"PPushoverTextMessageTemplate\" => '', \"PDoServiceCheck\" => false)",
            {std::to_string(subjectFormat), std::to_string(subjectField), customSubject, FPhoneTemplate,
             FTextTemplate});
    }

    // An empty user also sets PUsernameNotRequired. The port belongs to one server object, so this
    // must be called again whenever a test replaces its SMTP server.
    void SaveAccount(int port, int engine, bool secure, const std::string& user = {}, const std::string& password = {},
                     int authenticationMethod = 0)
    {
        Server().SaveSystemEmailSettings(TProcParams()
                                             .Add("PActive", true)
                                             .Add("PMailServer", "127.0.0.1")
                                             .Add("PMailPort", port)
                                             .Add("PAccountUsername", user)
                                             .Add("PAccountPassword", password)
                                             .Add("PUsernameNotRequired", user.empty())
                                             .Add("PSecureConnection", secure)
                                             .Add("PAuthentication", engine)
                                             .Add("PAuthenticationMethod", authenticationMethod)
                                             .Add("PSenderEmail", "reception@example.test")
                                             .Add("PSenderName", "Reception Desk")
                                             .Add("PUseTLS", 0));
    }

    // Returns the ID of the queue entry, not of the message, so that it can be compared with
    // QueuedIDs(). Several addresses are separated by line ends; method 0 is email, and the SMS
    // entry is queued with 1.
    int QueuePhone(const std::string& caller, const std::string& addresses, int method = 0)
    {
        // These values produce kAnnBody. PMessageDetails 1 and PMessageAction 1 tick the second
        // box of their groups, "Returned your call" and "Please phone", so both count from 0. The
        // CRLF in the text is expected as a plain line feed in the received body.
        int id = Server().AddPhoneMessage(TProcParams()
                                              .Add("PRecipients", "Ann Smith")
                                              .Add("PMessageDateTime", "2024-03-05 14:07:09")
                                              .Add("PCaller", caller)
                                              .Add("PCompany", "Acme Ltd")
                                              .Add("PPhone", "555 0100")
                                              .Add("PSubject", "Quarterly figures")
                                              .Add("PUrgent", true)
                                              .Add("PPrivate", false)
                                              .Add("PMessageDetails", 1)
                                              .Add("PMessageAction", 1)
                                              .Add("PPlainText", "Grüße — please call back\r\nabout the figures.")
                                              .Add("PWillBeInAt", "after 3")
                                              .Add("PSenderName", "Carol"));
        return Server().QueueMessage(id, method, addresses);
    }

    int QueueText(const std::string& subject, const std::string& addresses)
    {
        int id = Server().AddTextMessage(TProcParams()
                                             .Add("PRecipients", "Ann Smith")
                                             .Add("PMessageDateTime", "2024-03-05 14:07:09")
                                             .Add("PSubject", subject)
                                             .Add("PUrgent", false)
                                             .Add("PPrivate", false)
                                             .Add("PPlainText", "At one, <sender>?")
                                             .Add("PSenderName", "Carol"));
        return Server().QueueMessage(id, 0, addresses);
    }

    // Output and error text both go to run-once.out inside FDir, so AllLogText covers them too.
    // The single quotes let the paths hold spaces, but a path with a single quote in it would
    // break the command.
    int RunOnce()
    {
        std::string command = "LC_ALL=C ORVALET_CONF='" + (FDir / "orvalet6.conf").string() + "' '" ORVALET6_PATH
                              "' --run-once >'" + (FDir / "run-once.out").string() + "' 2>&1";
        // This blocks until the program has ended, so the callers can look at the mails, the queue
        // and the logs at once without polling.
        int rc = std::system(command.c_str());
        // The value from system() is a wait status, not an exit code: an exit code of 3 arrives as
        // 768 and is decoded to 3 here. A shell that did not exit normally gives -1, which can't
        // pass for success.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    std::vector<int> QueuedIDs() { return Server().QueuedIDs(); }

    // Every file the service wrote (the settings file and templates aside).
    std::string AllLogText() const
    {
        std::string all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(FDir)) {
            // The conf file must be left out because it holds the OAuth client secret in plain
            // text; with it, the check that no log holds the secret would fail on every run.
            if (!e.is_regular_file() || e.path().extension() == ".template" || e.path().extension() == ".conf")
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            // A new stream for each file matters: inserting the buffer of an empty file sets the
            // fail bit, and a shared stream would then drop the text of the files after it.
            std::ostringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        return all;
    }

    std::filesystem::path FDir;
    std::string FPhoneTemplate;
    std::string FTextTemplate;
};

// Five entries cover the outcomes of one cycle: two are delivered, one is refused, one has no
// recipients and one belongs to another channel. Only the refused one and the SMS one may remain.
TEST_F(EmailEndToEnd, DeliveredEntriesLeaveTheQueueAndAFailedOneStays)
{
    // This address is refused with a permanent 550 reply, the code looked for in the logs at the
    // end.
    TSmtpTestServer smtp({.Reject = {"gone@example.test"}});
    WriteConf();
    SaveSettings(2, 0, "");  // phone subject: the caller
    SaveAccount(smtp.Port(), 0, false);
    QueuePhone("Bob Jones", "ann@example.test");
    int failed = QueuePhone("Dan", "gone@example.test");
    QueuePhone("Eve", "");  // no recipients: can never be sent
    // Two addresses in one entry give one mail with two recipients. The line end after the last
    // address must not add a third, empty one.
    QueueText("Lunch", "ann@example.test\r\nbob@example.test\r\n");
    int sms = QueuePhone("Fay", "+15551234", 1);

    // A refused recipient does not change the exit code; it shows only in the queue and the logs.
    ASSERT_EQ(RunOnce(), 0) << AllLogText();

    auto mails = smtp.Messages();
    // The checks below index both mails, so a wrong count has to stop the test here.
    ASSERT_EQ(mails.size(), 2u) << AllLogText();
    EXPECT_EQ(mails[0]["subject"], "Bob Jones");
    EXPECT_EQ(mails[0]["from"], "Reception Desk <reception@example.test>");
    EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json::array({"ann@example.test"}));
    EXPECT_EQ(mails[0]["body"], kAnnBody);
    // The caller was chosen as the subject for phone messages, but a text message keeps its own
    // subject.
    EXPECT_EQ(mails[1]["subject"], "Lunch");
    EXPECT_EQ(mails[1]["rcpt_tos"], nlohmann::json::array({"ann@example.test", "bob@example.test"}));
    EXPECT_EQ(mails[1]["body"], kLunchBody);
    // Eve's entry is gone although nothing was sent for it: with no recipients, another try could
    // not succeed either.
    EXPECT_EQ(QueuedIDs(), (std::vector<int>{failed, sms}));
    std::string logs = AllLogText();
    // The three are Bob Jones, Dan and Eve. An entry without recipients still counts, while Fay's
    // SMS entry does not.
    EXPECT_NE(logs.find("There are 3 phone messages to process via email."), std::string::npos);
    EXPECT_NE(logs.find("There is 1 message to process."), std::string::npos);
    EXPECT_NE(logs.find("ERROR (E601): Unable to send email because there are no recipients!"), std::string::npos);
    EXPECT_NE(logs.find("550"), std::string::npos) << "the refusal is in the logs";
}

// Each RunOnce is a new process, so what was delivered and when the next try is due must outlive
// the first one.
TEST_F(EmailEndToEnd, NextCycleSendsOnlyWhatFailed)
{
    // A recipient put off (451) is tried again once its back-off (a second
    // here) is over; the one who has the message does not get it again.
    TSmtpServerOptions options;
    options.Defer = {"later@example.test"};
    auto smtp = std::make_unique<TSmtpTestServer>(options);
    // With the first delay and the maximum both at one second, the wait is known, and the 1100 ms
    // sleep below passes it by 100 ms.
    WriteConf("retry_initial_delay = 1\nretry_max_delay = 1\n");
    SaveSettings(1, 0, "Message from Quorvel");
    SaveAccount(smtp->Port(), 2, false);
    QueuePhone("Bob Jones", "ann@example.test");
    int failed = QueuePhone("Dan", "later@example.test");
    ASSERT_EQ(RunOnce(), 0);
    EXPECT_EQ(smtp->Messages().size(), 1u);
    EXPECT_EQ(QueuedIDs(), std::vector<int>{failed});

    // The new server is built before the old one is destroyed, so it listens on another port and
    // the account must be saved again. It starts with no messages and defers nobody, so its count
    // covers the second run alone.
    smtp = std::make_unique<TSmtpTestServer>();
    SaveAccount(smtp->Port(), 2, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(RunOnce(), 0);
    auto mails = smtp->Messages();
    ASSERT_EQ(mails.size(), 1u);
    // Only the deferred recipient appears; a second mail to Ann would have made the count two.
    EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json::array({"later@example.test"}));
    EXPECT_EQ(mails[0]["subject"], "Message from Quorvel");
    EXPECT_TRUE(QueuedIDs().empty());
}

TEST_F(EmailEndToEnd, ImplicitTlsWithAuthenticationAndAPrivateCA)
{
    testsupport::TTempDir certFolder("cert");
    // Made before the server, which is handed a pointer to it, and declared after the folder, so
    // the folder is the last to go.
    TTestCertificate cert = TTestCertificate::Make(certFolder);
    TSmtpTestServer smtp({.Tls = "implicit", .Certificate = &cert, .Auth = "desk:pa55-word", .AuthRequired = true});
    // The server's certificate is made for this test, so the program has to be told to accept it
    // through this setting.
    WriteConf("smtp_ca_file = " + cert.CertFile + "\n");
    SaveSettings(0, 0, "");
    // The user and password must match the server's Auth value, which joins them with a colon.
    // Here secure goes with a server that speaks TLS from the first byte.
    SaveAccount(smtp.Port(), 0, true, "desk", "pa55-word");
    QueuePhone("Bob Jones", "ann@example.test");
    ASSERT_EQ(RunOnce(), 0);
    auto mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 1u) << AllLogText();
    EXPECT_TRUE(mails[0]["tls"]);
    EXPECT_EQ(mails[0]["auth"]["login"], "desk");
    EXPECT_EQ(mails[0]["subject"], "Quarterly figures");
    EXPECT_TRUE(QueuedIDs().empty());
    // Detailed logging is on, and the captured program output is searched as well.
    EXPECT_EQ(AllLogText().find("pa55-word"), std::string::npos) << "no log holds the password";
}

// An XOAUTH2 account (engine 1, method 4, no password) whose token comes from
// a local HTTPS endpoint: one token for both messages of a cycle; a later
// cycle whose grant is refused keeps its entry queued with the E610 line.
// No file the service wrote holds the secret or the token.
TEST_F(EmailEndToEnd, AnOAuthAccountFetchesItsTokenAndARefusedGrantKeepsTheEntry)
{
    testsupport::TTempDir folder("oauth");
    TTestCertificate cert = TTestCertificate::Make(folder);
    // The token endpoint and the SMTP server share one certificate, which is why both CA settings
    // below name the same file.
    THttpStub endpoint(cert.CertFile, cert.KeyFile);
    const std::string token = "ya29.e2e-access-token";
    const std::string secret = "e2e-client-secret";
    endpoint.SetAnswers(TStubAnswer::Json(R"({"access_token":")" + token +
                                          R"(","token_type":"Bearer","expires_in":3599})"));
    testsupport::WriteFile(folder / "token", token);
    // The slash binds tighter than the plus, so the path of the token file is built first and then
    // appended to the user name.
    TSmtpTestServer smtp({.Tls = "starttls", .Certificate = &cert, .XOAuth2 = "desk@example.test:" + folder / "token"});
    WriteConf("smtp_ca_file = " + cert.CertFile + "\nhttp_ca_file = " + cert.CertFile +
              "\nsmtp_oauth_token_url = " + endpoint.Url("/token", "https") +
              "\nsmtp_oauth_client_id = orvalet\nsmtp_oauth_client_secret = " + secret +
              "\nsmtp_oauth_scope = https://outlook.office365.com/.default\n");
    SaveSettings(0, 0, "");
    // The password is empty but the user is not, so the account still counts as one that needs a
    // user name.
    SaveAccount(smtp.Port(), 1, false, "desk@example.test", "", 4);
    QueuePhone("Bob Jones", "ann@example.test");
    QueueText("Lunch", "ann@example.test");

    ASSERT_EQ(RunOnce(), 0);
    ASSERT_EQ(smtp.Messages().size(), 2u) << AllLogText();
    // One request served both a phone and a text message, so the token is shared across the two
    // queues of a cycle.
    EXPECT_EQ(endpoint.Count(), 1);
    EXPECT_EQ(smtp.Messages()[0]["auth"]["mechanism"], "XOAUTH2");
    EXPECT_TRUE(QueuedIDs().empty());

    // The first token was good for 3599 seconds. The second run must still ask again for this
    // refusal to be seen, so a token does not carry over to the next process.
    endpoint.SetAnswers(TStubAnswer::Json(R"({"error":"invalid_client","error_description":"Bad secret."})", 401));
    const int kept = QueuePhone("Dora Lee", "ann@example.test");
    ASSERT_EQ(RunOnce(), 0);
    EXPECT_EQ(QueuedIDs(), std::vector<int>{kept});
    // The count is unchanged from the first run: without a token nothing is delivered.
    EXPECT_EQ(smtp.Messages().size(), 2u);
    const std::string logs = AllLogText();
    // The reason in the line is the error code and the description from the JSON answer, joined by
    // " - ".
    EXPECT_NE(logs.find("ERROR (E610): No access token for the mail account: the token endpoint " +
                        endpoint.Url("/token", "https") + " refused the request (HTTP 401): invalid_client - Bad secret."),
              std::string::npos)
        << logs;
    // The logs of both runs are in this text, so it covers the granted request as well as the
    // refused one.
    EXPECT_EQ(logs.find(secret), std::string::npos) << "no log holds the client secret";
    EXPECT_EQ(logs.find(token), std::string::npos) << "no log holds the token";
}

}  // namespace
