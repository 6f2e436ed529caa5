// The gateway providers against a local HTTP stub: the exact requests, the
// logs, and which entries each kind of answer leaves delivered.
#include <gtest/gtest.h>

#include <memory>

#include "service/QueueRows.h"
#include "service/sms/BwSMSMessages.h"
#include "tests/support/HttpStub.h"
#include "tests/support/ShortMessageTestSupport.h"

namespace {

// Runs the two gateway providers directly, without the module around them. Provider() builds one
// on the stub's URL with a template file; the test points DataSource at its own rows, which must
// outlive the run, and calls the phone or text method. MessageList() then holds the entries that
// may leave the queue, ProcessingSuccessful() the outcome, and the stub and logs the details. Two
// parameterised suites cover request bodies and kinds of answer; the single tests after them cover
// logging, templates, bad URLs and the connection.
enum class TGateway { Clickatell, SMSGlobal };

// Whatever is not Clickatell becomes SMS Global, so a new enum value needs a branch of its own
// here.
std::unique_ptr<TBaseSMSProvider> MakeProvider(TGateway g)
{
    if (g == TGateway::Clickatell)
        return std::make_unique<TClickatell>();
    return std::make_unique<TSMSGlobal>();
}

// Three phone messages, AutoForwardID 1, 2 and 3.
TDataSet ThreePhoneEntries()
{
    TPhoneRow r1, r2, r3;
    r1.AutoForwardID = 1;
    r2.AutoForwardID = 2;
    r3.AutoForwardID = 3;
    return PhoneQueue({r1, r2, r3});
}

class SMSProviderTest : public ShortMessageTest {
protected:
    void SetUp() override
    {
        ShortMessageTest::SetUp();
        // The default answer in this fixture. Neither provider takes it for a refusal, so a test
        // that sets no answers sees its messages accepted.
        stub->SetAnswers(TStubAnswer::Text("ID: 7f3a"));
    }

    // A provider set up as the module does, on `tmpl` as its template.
    std::unique_ptr<TBaseSMSProvider> Provider(TGateway g, const std::string& tmpl = "<caller> <calldetails>")
    {
        auto p = MakeProvider(g);
        p->Account.Username = "bob";
        // Holds an ampersand, a space and an equals sign, which would break the form body if sent
        // raw; encoded it is p%26ss+w%3Drd.
        p->Account.Password = "p&ss w=rd";
        p->Account.HTTPAPIID = "3456";
        p->Account.GatewayURL = stub->Url("/http/sendmsg");
        // The file name is the same on each call, so a later call replaces the template of an
        // earlier provider in the same test.
        p->TemplateFilename = WriteTemplate("sms.template", tmpl);
        // The ampersand in the label is part of the text and is sent, as %26.
        p->Labels.Phoned = "&Phoned";
        p->Labels.PleasePhone = "P&lease phone";
        return p;
    }

    std::vector<std::string> Bodies()
    {
        std::vector<std::string> out;
        for (const auto& r : stub->Requests())
            out.push_back(r.Body);
        return out;
    }

};

// One queue row with its account, and the bodies it must produce in order.
struct TBodyCase {
    const char* Name;
    TGateway Gateway;
    std::string SenderID;
    std::string APIID;
    std::string Addresses;
    std::string Caller;
    std::vector<std::string> ExpectedBodies;  // one request per number, the number alone
};

// Lets googletest name the case in its output instead of dumping the bytes of the struct. It has
// to stay in the namespace of the type to be found.
void PrintTo(const TBodyCase& c, std::ostream* os) { *os << c.Name; }

class SMSRequestBody : public SMSProviderTest, public ::testing::WithParamInterface<TBodyCase> {};

// Sends one row and compares each request whole, so the order of the fields counts as well as
// their values.
TEST_P(SMSRequestBody, IsSentByteForByte)
{
    const TBodyCase& c = GetParam();
    auto p = Provider(c.Gateway);
    p->Account.SenderID = c.SenderID;
    p->Account.HTTPAPIID = c.APIID;
    TPhoneRow row;
    row.Addresses = c.Addresses;
    row.Caller = c.Caller;
    TDataSet rows = PhoneQueue({row});
    p->DataSource = &rows;
    p->ProcessSMSPhoneMessages();

    auto requests = stub->Requests();
    // Stops the test on a wrong count, because the loop uses the same index for both lists.
    ASSERT_EQ(requests.size(), c.ExpectedBodies.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].Method, "POST");
        EXPECT_EQ(requests[i].Path, "/http/sendmsg");
        EXPECT_EQ(requests[i].Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(requests[i].Body, c.ExpectedBodies[i]);
    }
    // The entry is listed once, even when its two numbers made two requests.
    EXPECT_EQ(p->MessageList(), TMessageList{"1"});
    EXPECT_TRUE(p->ProcessingSuccessful());
}

// Without a sender, Clickatell leaves the from field out while SMS Global sends it empty; an empty
// API ID is still sent as "api_id=". Numbers are split at CR LF or a bare LF and blank lines are
// dropped: "+1555", an empty line and "0044777" make two requests. Text is encoded byte by byte,
// so the two UTF-8 bytes C3 AB become %C3%AB.
INSTANTIATE_TEST_SUITE_P(
    Gateways, SMSRequestBody,
    ::testing::Values(
        TBodyCase{"ClickatellNoSender", TGateway::Clickatell, "", "3456", "+15551234", "Ann Lee",
                  {"api_id=3456&user=bob&password=p%26ss+w%3Drd&to=%2B15551234"
                   "&text=Ann+Lee+%26Phoned%0D%0A&mo=1"}},
        TBodyCase{"ClickatellWithSender", TGateway::Clickatell, "Front Desk", "3456", "+15551234", "Ann",
                  {"api_id=3456&user=bob&password=p%26ss+w%3Drd&to=%2B15551234"
                   "&text=Ann+%26Phoned%0D%0A&from=Front+Desk&mo=1"}},
        TBodyCase{"ClickatellEmptyApiIdTwoNumbersAndABlankLine", TGateway::Clickatell, "", "",
                  "+1555\r\n\r\n0044777\r\n", "Ann",
                  {"api_id=&user=bob&password=p%26ss+w%3Drd&to=%2B1555&text=Ann+%26Phoned%0D%0A&mo=1",
                   "api_id=&user=bob&password=p%26ss+w%3Drd&to=0044777&text=Ann+%26Phoned%0D%0A&mo=1"}},
        TBodyCase{"ClickatellUtf8", TGateway::Clickatell, "", "1", "1", "Zo\xC3\xAB",
                  {"api_id=1&user=bob&password=p%26ss+w%3Drd&to=1&text=Zo%C3%AB+%26Phoned%0D%0A&mo=1"}},
        TBodyCase{"SMSGlobalNoSender", TGateway::SMSGlobal, "", "3456", "+15551234", "Ann",
                  {"from=&user=bob&password=p%26ss+w%3Drd&to=%2B15551234&text=Ann+%26Phoned%0D%0A"}},
        TBodyCase{"SMSGlobalWithSenderTwoNumbers", TGateway::SMSGlobal, "Desk", "3456", "+1555\n+1666", "A&B",
                  {"from=Desk&user=bob&password=p%26ss+w%3Drd&to=%2B1555&text=A%26B+%26Phoned%0D%0A",
                   "from=Desk&user=bob&password=p%26ss+w%3Drd&to=%2B1666&text=A%26B+%26Phoned%0D%0A"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// With both switches on, the same masked line goes to the SMS log and, behind "SMS Request: ", to
// the processor log.
TEST_F(SMSProviderTest, RequestsAreLoggedWithThePasswordMasked)
{
    auto p = Provider(TGateway::Clickatell);
    // The exclamation mark is sent as %21, so the real password appears in the request in encoded
    // form. The search in the logs uses "s3cret", the part that encoding leaves alone.
    p->Account.Password = "s3cret!";
    p->LogSMSRequests = true;
    p->DetailedLog = true;
    TDataSet rows = PhoneQueue({TPhoneRow{}});
    p->DataSource = &rows;
    p->ProcessSMSPhoneMessages();

    const std::string line = stub->Url("/http/sendmsg") +
                             "api_id=3456&user=bob&password=********&to=%2B15550001"
                             "&text=Ann+Lee+%26Phoned%0D%0A&mo=1";
    EXPECT_EQ(ProcessorLog(), (std::vector<std::string>{"Sending 1 message...", "SMS Request: " + line,
                                                        "Status Code: 200 - OK"}));
    EXPECT_EQ(SMSLog(), std::vector<std::string>{line});
    // Masking must act on the logged copy alone; the gateway still needs the real password.
    EXPECT_NE(stub->Requests().at(0).Body.find("password=s3cret%21&"), std::string::npos);
    EXPECT_EQ(AllLogText().find("s3cret"), std::string::npos);
}

// The switches govern the request lines; the progress and status lines are written regardless.
TEST_F(SMSProviderTest, NothingIsLoggedPerRequestWhenBothLogSwitchesAreOff)
{
    auto p = Provider(TGateway::SMSGlobal);
    TDataSet rows = PhoneQueue({TPhoneRow{}});
    p->DataSource = &rows;
    p->ProcessSMSPhoneMessages();
    EXPECT_EQ(ProcessorLog(), (std::vector<std::string>{"Sending 1 message...", "Status Code: 200 - OK"}));
    // The SMS log is not even created when there is nothing to write to it.
    EXPECT_FALSE(std::filesystem::exists(dir / ("SMSLog" + FormatLogDate() + ".txt")));
}

// Three queued rows; the second gets `second` as its answer (or has no numbers).
struct TOutcomeCase {
    const char* Name;
    TGateway Gateway;
    TStubAnswer Second;
    bool SecondHasNoNumbers;
    TMessageList ExpectedList;
    bool ExpectedSuccess;
    // Beginnings only, as the rest of a line can vary, for example with the stub's port.
    std::vector<std::string> ExpectedErrorStarts;  // error log, in order
    std::size_t ExpectedRequests = 0;  // 0: one per row with numbers
};

void PrintTo(const TOutcomeCase& c, std::ostream* os) { *os << c.Name; }

class SMSOutcome : public SMSProviderTest, public ::testing::WithParamInterface<TOutcomeCase> {};

// Rows 11, 12 and 13 go out in one batch. What happens to 12 must not take 11 off the list, and 13
// is still tried unless the gateway stopped answering.
TEST_P(SMSOutcome, FailedEntriesStayOutOfTheList)
{
    const TOutcomeCase& c = GetParam();
    // Shortens the wait for the case whose answer does not come.
    LocalSettings().Set("http_timeout", "1");
    auto p = Provider(c.Gateway);
    // Answers go by request and not by row. When row 12 has no numbers, the second answer goes to
    // row 13, and its text "unused" passes as accepted.
    stub->SetAnswers(TStubAnswer::Text("OK: 1"), {TStubAnswer::Text("OK: 1"), c.Second});
    TPhoneRow r1, r2, r3;
    r1.AutoForwardID = 11;
    r2.AutoForwardID = 12;
    r3.AutoForwardID = 13;
    if (c.SecondHasNoNumbers)
        r2.Addresses = "";
    TDataSet rows = PhoneQueue({r1, r2, r3});
    p->DataSource = &rows;
    p->ProcessSMSPhoneMessages();

    EXPECT_EQ(p->MessageList(), c.ExpectedList);
    EXPECT_EQ(p->ProcessingSuccessful(), c.ExpectedSuccess);
    // The stalled case gives its count of 2 itself; otherwise it is 2 when the second row has no
    // numbers and 3 when each row makes a request.
    EXPECT_EQ(stub->Requests().size(), c.ExpectedRequests ? c.ExpectedRequests : (c.SecondHasNoNumbers ? 2u : 3u));
    auto errors = ErrorLog();
    ASSERT_EQ(errors.size(), c.ExpectedErrorStarts.size()) << ::testing::PrintToString(errors);
    auto processor = ProcessorLog();
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].rfind(c.ExpectedErrorStarts[i], 0), 0u) << errors[i];
        // The held line and the peer's line go to the main activity log.
        if (errors[i].rfind("ERROR (E900)", 0) != 0 && errors[i].rfind("SMS: the peer", 0) != 0) {
            EXPECT_TRUE(Contains(processor, errors[i])) << errors[i];
        }
    }
    // The count includes a row without numbers, so it is 3 in each case.
    EXPECT_EQ(processor.front(), "Sending 3 messages...");
}

const std::string kClickatellPhoneError = "ERROR (E804): ";

// The code depends on the provider: for phone messages Clickatell logs E804 and SMS Global E802. A
// refusal in the answer adds an E900 line for the entry, while a 500 leaves a single line. SMS
// Global's refusal is logged without its final line break, and "ERR:" inside an "OK" answer is not
// taken for one.
INSTANTIATE_TEST_SUITE_P(
    Answers, SMSOutcome,
    ::testing::Values(
        TOutcomeCase{"AllAccepted", TGateway::Clickatell, TStubAnswer::Text("ID: 2"), false, {"11", "12", "13"}, true, {}},
        TOutcomeCase{"ServerError", TGateway::Clickatell, TStubAnswer::Text("down", 500), false, {"11", "13"}, false,
                     {"ERROR (E804): HTTP request to http://127.0.0.1:"}},
        TOutcomeCase{"ClickatellRefusal", TGateway::Clickatell, TStubAnswer::Text("ERR: 114, Cannot route message"),
                     false, {"11", "13"}, false,
                     {"ERROR (E804): The gateway refused the message: ERR: 114, Cannot route message",
                      "ERROR (E900): AutoForwardID: 12 - SMS to +15550001 held: ERR: 114, Cannot route message"}},
        TOutcomeCase{"SMSGlobalRefusal", TGateway::SMSGlobal, TStubAnswer::Text("ERROR: Missing parameter: to\n"),
                     false, {"11", "13"}, false,
                     {"ERROR (E802): The gateway refused the message: ERROR: Missing parameter: to",
                      "ERROR (E900): AutoForwardID: 12 - SMS to +15550001 held: ERROR: Missing parameter: to"}},
        TOutcomeCase{"SMSGlobalErrWordIsNoRefusal", TGateway::SMSGlobal, TStubAnswer::Text("OK: 0; Sent queued ERR: none"),
                     false, {"11", "12", "13"}, true, {}},
        // A gateway that does not answer in time is down for the rest of the
        // run: the third row waits without a request.
        TOutcomeCase{"Stall", TGateway::SMSGlobal, TStubAnswer::Stalled(), false, {"11"}, false,
                     {"Error Code: 28 - ", "ERROR (E802): HTTP request to ",
                      "SMS: the peer could not be reached or did not answer"},
                     2},
        TOutcomeCase{"NoNumbers", TGateway::Clickatell, TStubAnswer::Text("unused"), true, {"11", "12", "13"}, true, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The skip is noted in the processor log, and the entry is still listed, so that it can leave the
// queue.
TEST_F(SMSProviderTest, RowWithoutNumbersIsSkippedWithOneLine)
{
    auto p = Provider(TGateway::Clickatell);
    TTextRow row;
    row.Addresses = "";
    TDataSet rows = TextQueue({row});
    p->DataSource = &rows;
    p->ProcessSMSTextMessages();
    EXPECT_EQ(ProcessorLog(), (std::vector<std::string>{
                                  "Sending 1 message...",
                                  "Unable to send SMS message because there are no mobile/cell phone numbers!"}));
    EXPECT_TRUE(stub->Requests().empty());
    EXPECT_EQ(p->MessageList(), TMessageList{"1"});
}

TEST_F(SMSProviderTest, UnreachableGatewayFailsEveryRow)
{
    auto p = Provider(TGateway::Clickatell);
    // Nothing is expected to listen on this port, so connecting fails without the stub being
    // involved.
    p->Account.GatewayURL = "http://127.0.0.1:1/gw";
    TTextRow first, second;
    // The first row keeps its default ID, 1, so the two rows differ.
    second.AutoForwardID = 2;
    TDataSet rows = TextQueue({first, second});
    p->DataSource = &rows;
    p->ProcessSMSTextMessages();
    EXPECT_TRUE(p->MessageList().empty());
    EXPECT_FALSE(p->ProcessingSuccessful());
    // The gateway is down for the rest of the run after the first row: the
    // second waits without a request, and one line says so.
    auto errors = ErrorLog();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].rfind("Error Code: 7 - ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("ERROR (E805): HTTP request to http://127.0.0.1:1/gw failed: ", 0), 0u) << errors[1];
    EXPECT_EQ(errors[2].rfind("SMS: the peer could not be reached or did not answer", 0), 0u) << errors[2];
}

// The scheme is checked before a request is made, so one E803 line is written and no "Error Code"
// line from a transfer. The entry stays off the list.
TEST_F(SMSProviderTest, GatewayUrlThatIsNotHttpSendsNothing)
{
    auto p = Provider(TGateway::SMSGlobal);
    p->Account.GatewayURL = "ftp://127.0.0.1/sms";
    TDataSet rows = TextQueue({TTextRow{}});
    p->DataSource = &rows;
    p->ProcessSMSTextMessages();
    EXPECT_TRUE(p->MessageList().empty());
    EXPECT_EQ(ErrorLog(), std::vector<std::string>{
                              "ERROR (E803): Only http and https URLs can be used, not \"ftp://127.0.0.1/sms\""});
}

// A gateway URL (a setting) holding CR LF cannot write a line of its own
// into the processor log, the SMS log or the error log.
TEST_F(SMSProviderTest, AGatewayUrlCannotForgeALogLine)
{
    const std::string forged = "2030-01-01  00:00:00  Orvalet Service Stopped";
    // The first URL has an accepted scheme and reaches the logs with the request; the second is
    // refused for its scheme and reaches them inside the error message.
    for (const std::string& url : {stub->Url("/http/sendmsg?a=\r\n") + forged, "ftp://x/\r\n" + forged}) {
        SCOPED_TRACE(url);
        auto p = Provider(TGateway::Clickatell);
        p->Account.GatewayURL = url;
        p->LogSMSRequests = true;
        p->DetailedLog = true;
        TDataSet rows = PhoneQueue({TPhoneRow{}});
        p->DataSource = &rows;
        p->ProcessSMSPhoneMessages();
        const std::string all = AllLogText();
        // A forged entry would need a real line break right before it.
        EXPECT_EQ(all.find("\n" + forged), std::string::npos) << all;
        // The line break must appear as the visible text \x0D\x0A. This also shows that the URL
        // was logged at all, without which the check above would prove nothing.
        EXPECT_NE(all.find("\\x0D\\x0A" + forged), std::string::npos) << all;
    }
}

// A usable template logs nothing and a missing file logs E801. An empty name logs two lines, E800
// and then E801 with no path, since loading is still tried.
TEST_F(SMSProviderTest, ParameterCheck)
{
    auto p = Provider(TGateway::Clickatell);
    EXPECT_TRUE(p->ParameterCheck());
    p->TemplateFilename = (dir / "missing.template").string();
    EXPECT_FALSE(p->ParameterCheck());
    p->TemplateFilename = "";
    EXPECT_FALSE(p->ParameterCheck());
    EXPECT_EQ(ProcessorLog(), (std::vector<std::string>{
                                  "ERROR (E801): Unable to load SMS message template: " + (dir / "missing.template").string(),
                                  "ERROR (E800): SMS message template file not specified.",
                                  "ERROR (E801): Unable to load SMS message template: "}));
}

// Once the file is gone, a template that passed the check is no longer used. Unlike an unreachable
// gateway, this does not end the batch: the second row is tried and fails with its own two lines.
TEST_F(SMSProviderTest, TemplateRemovedAfterTheCheckFailsEachRow)
{
    auto p = Provider(TGateway::SMSGlobal);
    ASSERT_TRUE(p->ParameterCheck());
    std::filesystem::remove(p->TemplateFilename);
    TPhoneRow first, second;
    second.AutoForwardID = 2;
    TDataSet rows = PhoneQueue({first, second});
    p->DataSource = &rows;
    p->ProcessSMSPhoneMessages();
    auto errors = ErrorLog();
    ASSERT_EQ(errors.size(), 4u) << "each row: its error and the held line";
    EXPECT_EQ(errors[0].rfind("ERROR (E802): ", 0), 0u) << errors[0];
    // The held line names entry and number although no text could be rendered for it.
    EXPECT_EQ(errors[1].rfind("ERROR (E900): AutoForwardID: 1 - SMS to +15550001 held: the message cannot be rendered: ", 0), 0u) << errors[1];
    EXPECT_TRUE(stub->Requests().empty());
    EXPECT_FALSE(p->ProcessingSuccessful());
}

// A text row also needs MessageID. The ID and the number are read all the same, so the held line
// can name both.
TEST_F(SMSProviderTest, RowMissingAColumnFailsWithTheBatchPrefix)
{
    auto p = Provider(TGateway::Clickatell);
    TDataSet rows({"AutoForwardID", "Addresses"});
    rows.AddRow({"5", "+1555"});
    p->DataSource = &rows;
    p->ProcessSMSTextMessages();
    EXPECT_EQ(ErrorLog(), (std::vector<std::string>{
                              "ERROR (E805): Column not found: MessageID",
                              "ERROR (E900): AutoForwardID: 5 - SMS to +1555 held: the queued message cannot be read: "
                              "Column not found: MessageID"}));
    EXPECT_TRUE(p->MessageList().empty());
}

// An error notification concerns the message being posted: the rows before
// and after it are delivered.
TEST_F(SMSProviderTest, ErrorNotificationFailsOnlyItsOwnMessage)
{
    // Reports an error notification while the second message is posted.
    class TNotifyingGateway : public TClickatell {
    protected:
        // Called once for each answer, so the call count tells which message is being posted.
        std::string GatewayError(const std::string& body) const override
        {
            // The method is const, so the counter sits behind a pointer and the non-const
            // HTTPRequestError is called through FSelf.
            if (++*FCalls == 2)
                FSelf->HTTPRequestError(10, "Something went wrong");
            // The normal check still runs and accepts the answer, so the notification alone makes
            // message 2 fail.
            return TClickatell::GatewayError(body);
        }
    private:
        std::unique_ptr<int> FCalls = std::make_unique<int>(0);
        // Points at the object itself, so the provider must stay where it was built and not be
        // moved.
        TNotifyingGateway* FSelf = this;
    };
    TNotifyingGateway p;
    p.Account.GatewayURL = stub->Url("/gw");
    p.TemplateFilename = WriteTemplate("t.template", "<caller>");
    TDataSet rows = ThreePhoneEntries();
    p.DataSource = &rows;
    p.ProcessSMSPhoneMessages();
    EXPECT_EQ(p.MessageList(), (TMessageList{"1", "3"}));
    EXPECT_FALSE(p.ProcessingSuccessful());
    // The notification is logged as it came, with neither a provider code nor a held line.
    EXPECT_EQ(ErrorLog(), std::vector<std::string>{"Error Code: 10 - Something went wrong"});
    // All three messages were posted, so the error did not end the batch.
    EXPECT_EQ(stub->Requests().size(), 3u);
}

// <caller> belongs to phone messages; in a text template it is not replaced and goes out literally
// as %3Ccaller%3E. Line breaks from both the message and the template are kept.
TEST_F(SMSProviderTest, TextMessagesUseTheTextVocabulary)
{
    auto p = Provider(TGateway::SMSGlobal, "<subject>: <message> <caller>\r\n-- <sender>");
    TTextRow row;
    row.PlainText = "Lunch\r\nat 1";
    TDataSet rows = TextQueue({row});
    p->DataSource = &rows;
    p->ProcessSMSTextMessages();
    EXPECT_EQ(stub->Requests().at(0).Body,
              "from=&user=bob&password=p%26ss+w%3Drd&to=%2B15550001"
              "&text=Meeting%3A+Lunch%0D%0Aat+1+%3Ccaller%3E%0D%0A--+Tom%0D%0A");
}

// The template is kept between the messages of a batch, and an edit made
// while the batch runs is used from the next message on.
TEST_F(SMSProviderTest, TemplateEditedDuringTheBatchIsUsedFromTheNextMessage)
{
    auto p = Provider(TGateway::SMSGlobal, "<caller> 1");
    TMemoryDataModule data;
    int checks = 0;
    // The first check comes before request 1 and the second when entry 1 is done, so the edit
    // falls between messages 1 and 2. Both templates have the same length, so file size alone
    // would not reveal the change.
    data.OnSessionCheck = [&] {  // asked before each request and as each entry is done with
        if (++checks == 2)
            WriteTemplate("sms.template", "<caller> 2");
    };
    TDeliveryCycle cycle(&data);
    TDataSet rows = ThreePhoneEntries();
    // Runs the rows through a delivery cycle, which makes the session checks that the edit above
    // hangs on.
    RunQueueRows(rows, *p, true, cycle);
    std::vector<std::string> texts;
    for (const auto& body : Bodies())
        texts.push_back(body.substr(body.find("&text=")));
    // SMS Global puts the text last, so cutting from "&text=" leaves nothing else to compare.
    EXPECT_EQ(texts, (std::vector<std::string>{"&text=Ann+Lee+1%0D%0A", "&text=Ann+Lee+2%0D%0A",
                                               "&text=Ann+Lee+2%0D%0A"}));
}

// The gateway's connection is kept for the whole batch.
TEST_F(SMSProviderTest, ABatchPostsOnOneConnection)
{
    auto p = Provider(TGateway::Clickatell);
    TDataSet rows = ThreePhoneEntries();
    p->DataSource = &rows;
    p->ProcessSMSPhoneMessages();
    auto requests = stub->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // Makes sure the stub recorded a port at all; three zeros would otherwise pass as equal.
    EXPECT_NE(requests[0].ClientPort, 0);
    // The same client port on each request means the connection was reused and not opened anew.
    EXPECT_EQ(requests[1].ClientPort, requests[0].ClientPort);
    EXPECT_EQ(requests[2].ClientPort, requests[0].ClientPort);
}

}  // namespace
