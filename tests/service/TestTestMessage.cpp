// The test message of each channel through the command channel, against the
// SMTP stand-in and the HTTP stub: the outcome and a transcript without a
// secret, a refused recipient shown as refused, nothing queued, marked or
// written to the ledger, one line in the activity log per test.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/CommandChannel.h"
#include "common/DeliveryLedger.h"
#include "common/LocalSettings.h"
#include "common/TestMessage.h"
#include "service/ChannelModuleFactories.h"
#include "service/Globals.h"
#include "service/Main.h"
#include "service/TranscriptMasking.h"
#include "service/ServiceLog.h"
#include "tests/support/HttpStub.h"
#include "tests/support/MemoryDataModule.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/support/TestSupport.h"

namespace {

// These five values are distinctive enough to be searched for in a transcript. ExpectNoSecret
// looks for all of them, whatever the channel.
constexpr const char* kMailPassword = "s3cret-mail-pw";
constexpr const char* kSMSPassword = "s3cret-sms-pw";
constexpr const char* kApiId = "api-7788-secret";
constexpr const char* kAppToken = "appTOKENsecret0123456789";
constexpr const char* kUserKey = "userKEYsecret0123456789";

class TestMessage : public TWithHttpStub<> {
protected:
    // One SMTP stand-in for the suite (it takes a moment to start).
    static void SetUpTestSuite()
    {
        TWithHttpStub::SetUpTestSuite();
        // The password in Auth has to stay equal to kMailPassword, or the login of the email tests
        // fails. The address in Reject is the one used by the refused-address test.
        smtpServer = std::make_unique<TSmtpTestServer>(
            TSmtpServerOptions{.Auth = "mailer:s3cret-mail-pw", .Reject = {"nobody@example.test"}});
    }
    static void TearDownTestSuite()
    {
        // Taken down in the reverse order of the set-up: the server of this class first, then what
        // the base class holds.
        smtpServer.reset();
        TWithHttpStub::TearDownTestSuite();
    }

    void SetUp() override
    {
        TWithHttpStub::SetUp();
        // The server lives for the whole suite and its count keeps growing, so the value at the
        // start is kept for Taken to subtract.
        smtpBefore = smtpServer->Count();
        // The globals and the local settings belong to the process, so whatever an earlier test
        // left is cleared before new values go in.
        ResetGlobal();
        LocalSettings().Reset();
        // Puts the activity log and the ledger below the test folder; it has to be set before
        // PrepareForCommand runs.
        LocalSettings().Set("data_root", dir.Path());
        LocalSettings().Set("server_address", "127.0.0.1");
        LocalSettings().Set("pushover_api_url", stub->Url("/1/messages.json"));
        LocalSettings().Set("http_timeout", "5");
        dm.Email.MailServer = "127.0.0.1";
        dm.Email.MailPort = smtpServer->Port();
        dm.Email.AccountUsername = "mailer";
        dm.Email.AccountPassword = kMailPassword;
        dm.Email.SenderEmail = "reception@example.test";
        dm.Email.AuthenticationMethods.Authentication = 1;
        dm.SMS.Provider = "Clickatell";
        dm.SMS.GatewayURL = stub->Url("/http/sendmsg");
        dm.SMS.Username = "smsuser";
        dm.SMS.Password = kSMSPassword;
        dm.SMS.HTTPAPIID = kApiId;
        dm.Pushover.ApplicationKey = kAppToken;
        dm.Pushover.UserKey = kUserKey;
        // The form and the channel modules get the same dm, so the accounts filled in above are
        // the ones that the test message uses.
        frm = std::make_unique<TfrmMain>(dm, ChannelModuleFactories(dm));
        frm->PrepareForCommand();
        listener = std::make_unique<TCommandChannelListener>("O6", nullptr, runtime.Path(), std::nullopt);
        // The handler reaches frm through this, which is why frm exists before the listener starts
        // and outlives it in TearDown.
        listener->SetAnswerHandler(
            [this](int type, const std::string& bytes) { return frm->AppCommsAnswer(type, bytes); });
        // Started last, once the handler is in place, so no request can arrive without something
        // to answer it.
        listener->Start();
    }
    void TearDown() override
    {
        // The listener goes first, because its handler would otherwise call into a form that is
        // already gone.
        listener.reset();
        frm.reset();
        // The log object outlives the test, so it must let go of a file in a folder that is
        // deleted along with the fixture.
        MainActivityLog().SetLogFilename({});
        LocalSettings().Reset();
        ResetGlobal();
    }

    // Sends the request over the command channel; the service's answer.
    TTestMessageReport Ask(const std::string& command)
    {
        const TSendResult r = SendCommand(runtime.Path(), "O6", 0, command, 60000);
        EXPECT_EQ(r.Delivered, 1) << (r.Problems.empty() ? "" : r.Problems.front());
        // Without an answer an empty report is returned, so the test carries on to its own checks
        // instead of calling front on an empty list.
        return r.Answers.empty() ? TTestMessageReport{} : DecodeTestMessageReport(r.Answers.front());
    }

    // Nothing of a test reaches the queue, its marks or the ledger.
    void ExpectNothingRecorded()
    {
        EXPECT_TRUE(dm.Marks.empty());
        EXPECT_TRUE(dm.Opened.empty());
        // The ledger file must not even be created; an empty one would fail here.
        EXPECT_FALSE(std::filesystem::exists(TDeliveryLedger::PathIn(Global.ApplicationDataFolder)));
    }

    static void ExpectNoSecret(const TTestMessageReport& report)
    {
        // Text is searched as one string, so a secret is found wherever it stands in it.
        const std::string text = report.Text();
        for (const char* secret : {kMailPassword, kSMSPassword, kApiId, kAppToken, kUserKey})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
    }

    std::vector<std::string> TestLines() const
    {
        // The file is read anew on each call and filtered by a fixed phrase, so start-up and error
        // lines do not disturb the count.
        std::vector<std::string> lines;
        for (const auto& line : testsupport::ActivityEntries(Global.ActivityLogFilename))
            if (line.find("Test message by ") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    testsupport::TTempDir dir{"testmsg"};
    testsupport::TTempDir runtime{"testmsg-run"};
    // Messages the stand-in took in this test.
    std::size_t Taken() const { return smtpServer->Count() - smtpBefore; }

    static inline std::unique_ptr<TSmtpTestServer> smtpServer;
    std::size_t smtpBefore = 0;
    // Declared before dm, which is constructed from it.
    TStringList calls;
    TMemoryDataModule dm{calls};
    std::unique_ptr<TfrmMain> frm;
    // Declared after frm and dm, so that it is also destroyed before them, the same order as in
    // TearDown.
    std::unique_ptr<TCommandChannelListener> listener;
};

TEST_F(TestMessage, EmailGoesOutWithTheDialogueAndNoPassword)
{
    const TTestMessageReport report = Ask("SEND_TEST email ann@example.test");
    EXPECT_EQ(report.Verdict, test_message::kPassed) << report.Text();
    EXPECT_NE(report.Summary.find("ann@example.test"), std::string::npos);
    const std::string text = report.Text();
    EXPECT_NE(text.find("S: 220"), std::string::npos) << text;        // the greeting
    EXPECT_NE(text.find("C: EHLO"), std::string::npos) << text;
    EXPECT_NE(text.find("C: AUTH "), std::string::npos) << text;
    EXPECT_NE(text.find("S: 235"), std::string::npos) << text;        // the AUTH result
    EXPECT_NE(text.find("C: RCPT TO:<ann@example.test>"), std::string::npos) << text;
    ExpectNoSecret(report);
    EXPECT_EQ(text.find("AHMzY3JldC"), std::string::npos) << text;  // no base64 of the login either
    // Must hold before back is called on the list of messages below.
    ASSERT_EQ(Taken(), 1u);
    EXPECT_NE(smtpServer->Messages().back().dump().find("Orvalet test message"), std::string::npos);
    ExpectNothingRecorded();
    EXPECT_EQ(TestLines().size(), 1u);
}

TEST_F(TestMessage, ARefusedAddressIsShownAsRefused)
{
    // This address is on the server's reject list, so the login succeeds and the recipient is
    // turned down with a 550 reply.
    const TTestMessageReport report = Ask("SEND_TEST email nobody@example.test");
    EXPECT_EQ(report.Verdict, test_message::kFailed);
    // The summary has to say both that the address was refused and with which reply code, so the
    // reader need not search the transcript.
    EXPECT_NE(report.Summary.find("refused"), std::string::npos) << report.Summary;
    EXPECT_NE(report.Summary.find("550"), std::string::npos) << report.Summary;
    // The server took no message, yet the attempt still leaves its one line in the activity log,
    // this time saying that it failed.
    EXPECT_EQ(Taken(), 0u);
    ExpectNothingRecorded();
    ASSERT_EQ(TestLines().size(), 1u);
    EXPECT_NE(TestLines()[0].find("failed"), std::string::npos);
}

TEST_F(TestMessage, SMSShowsTheRequestAndTheAnswerWithCredentialsMasked)
{
    // A body that begins with "ID:" counts as accepted. The refused-number test below gets "ERR:"
    // instead.
    stub->SetAnswers(TStubAnswer::Text("ID: 1234abcd"));
    const TTestMessageReport report = Ask("SEND_TEST sms +15550001");
    EXPECT_EQ(report.Verdict, test_message::kPassed) << report.Text();
    const std::string text = report.Text();
    EXPECT_NE(text.find("POST " + stub->Url("/http/sendmsg")), std::string::npos) << text;
    EXPECT_NE(text.find("Status: HTTP/1.1 200"), std::string::npos) << text;
    EXPECT_NE(text.find("Answer: ID: 1234abcd"), std::string::npos) << text;
    ExpectNoSecret(report);
    const auto requests = stub->Requests();
    // Exactly one request: a test message must not be repeated. The check also guards the index
    // used below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(FormValue(requests[0].Body, "to"), "+15550001");
    EXPECT_EQ(FormValue(requests[0].Body, "password"), kSMSPassword);  // the real one went to the gateway
    ExpectNothingRecorded();
}

TEST_F(TestMessage, ARefusedNumberIsShownAsRefused)
{
    // The stub sends this with its usual status 200, so the verdict has to come from the body and
    // not from the HTTP status.
    stub->SetAnswers(TStubAnswer::Text("ERR: 114, Cannot route message"));
    const TTestMessageReport report = Ask("SEND_TEST sms +999");
    EXPECT_EQ(report.Verdict, test_message::kFailed);
    EXPECT_NE(report.Summary.find("refused"), std::string::npos) << report.Summary;
    EXPECT_NE(report.Summary.find("Cannot route message"), std::string::npos) << report.Summary;
    ExpectNoSecret(report);
    ExpectNothingRecorded();
}

TEST_F(TestMessage, PushoverShowsTheRequestAndTheAnswerWithKeysMasked)
{
    stub->SetAnswers(TStubAnswer::Json(R"({"status":1,"request":"req-1"})"));
    const TTestMessageReport report = Ask("SEND_TEST pushover phone1");
    EXPECT_EQ(report.Verdict, test_message::kPassed) << report.Text();
    const std::string text = report.Text();
    // The value is replaced by eight asterisks whatever its length, while harmless fields such as
    // the device stay readable.
    EXPECT_NE(text.find("token=********"), std::string::npos) << text;
    EXPECT_NE(text.find("device=phone1"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("request":"req-1")"), std::string::npos) << text;
    ExpectNoSecret(report);
    ExpectNothingRecorded();
}

TEST_F(TestMessage, ARefusedDeviceIsShownAsRefused)
{
    // Here the refusal comes with status 400. The body must still be read, because the reason is
    // in its errors list.
    stub->SetAnswers(TStubAnswer::Json(R"({"status":0,"errors":["device name is not valid for user"]})", 400));
    const TTestMessageReport report = Ask("SEND_TEST pushover oldphone");
    EXPECT_EQ(report.Verdict, test_message::kFailed);
    EXPECT_NE(report.Summary.find("refused"), std::string::npos) << report.Summary;
    EXPECT_NE(report.Summary.find("device name is not valid"), std::string::npos) << report.Summary;
    ExpectNoSecret(report);
    ExpectNothingRecorded();
}

struct TBadRequest {
    std::string Command;
    // A fragment that the summary must contain, not the complete message.
    const char* Why;
};

TEST_F(TestMessage, ABadRequestIsRefusedWithoutSending)
{
    // In turn: an unknown channel, a missing recipient, a line break that would add a second RCPT
    // TO command to the mail dialogue, and a recipient of 300 letters, beyond the permitted
    // length.
    const TBadRequest cases[] = {
        {"SEND_TEST fax ann@example.test", "channel"},
        {"SEND_TEST email", "no recipient"},
        {"SEND_TEST email ann@example.test\r\nRCPT TO:<x@y.test>", "control character"},
        {"SEND_TEST email " + std::string(300, 'a'), "longer than"},
    };
    for (const auto& c : cases) {
        const TTestMessageReport report = Ask(c.Command);
        // kInvalid is kept apart from kFailed: the request was turned down before a channel tried
        // to send it.
        EXPECT_EQ(report.Verdict, test_message::kInvalid) << c.Command;
        EXPECT_NE(report.Summary.find(c.Why), std::string::npos) << report.Summary;
    }
    EXPECT_EQ(Taken(), 0u);
    EXPECT_EQ(stub->Count(), 0);
    EXPECT_TRUE(TestLines().empty());
}

TEST(TestMessageAnswer, ALongTranscriptIsCutToTheAnswerLimit)
{
    // 5000 lines of 40 characters make 200000 characters before any separators, more than one
    // answer may hold.
    TTestMessageReport report{test_message::kPassed, "ok", std::vector<std::string>(5000, std::string(40, 'x'))};
    const std::string answer = EncodeTestMessageReport(report, kMaxAnswerBytes);
    EXPECT_LE(answer.size(), kMaxAnswerBytes);
    const TTestMessageReport back = DecodeTestMessageReport(answer);
    // Cutting must come off the transcript and leave the verdict intact, with a closing line that
    // tells the reader about the cut.
    EXPECT_TRUE(back.Passed());
    EXPECT_NE(back.Transcript.back().find("cut short"), std::string::npos);
}

}  // namespace

namespace {

struct TMaskCase {
    std::string Text;
    // Literal values to hide wherever they appear, in addition to the fields that are recognised
    // by name.
    std::vector<std::string> Secrets;
    std::string Shown;
};

TEST(MaskCredentials, HidesCredentialValuesAndTheSecretsGiven)
{
    // The first three cases are found by field name, in a URL, a form body and JSON, and leave the
    // other fields as they are. In the fourth the secret "p&ss w" has to be recognised in its
    // encoded form p%26ss+w.
    const TMaskCase cases[] = {
        {"https://gw.test/send?user=bob&password=pw1&to=1", {}, "https://gw.test/send?user=********&password=********&to=1"},
        {"api_id=77&to=%2B1555&text=Hello+there", {}, "api_id=********&to=%2B1555&text=Hello+there"},
        {R"({"token": "abc", "status":1, "request":"r1"})", {}, R"({"token": "********", "status":1, "request":"r1"})"},
        {"Failed: could not reach https://gw.test/p%26ss+w/send", {"p&ss w"}, "Failed: could not reach https://gw.test/********/send"},
        {"the key s3cret-key was refused", {"s3cret-key"}, "the key ******** was refused"},
        {"Status: HTTP/1.1 200 OK", {"ab"}, "Status: HTTP/1.1 200 OK"},  // too short to be told from text
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskCredentials(c.Text, c.Secrets), c.Shown) << c.Text;
}

}  // namespace
