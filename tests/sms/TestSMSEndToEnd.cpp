// The SMS channel end to end: messages queued in the stand-in Quorvel 5
// Server, one `Orvalet6 --run-once`, a local gateway stub.
#include <algorithm>

#include "tests/support/ShortMessageEndToEnd.h"

namespace {

// Runs the program once or twice against queued entries and checks what reaches the gateway, what
// stays queued and what the logs hold. SaveGateway stores the account through the server, so a run
// has to load it from there. Gateway and templates are saved first, then entries are queued and
// the stub's answers set; RunOnce does the delivery, and requests, queue and logs are read after
// it.
class SMSEndToEnd : public ShortMessageEndToEnd {
protected:
    void SaveGateway(const std::string& provider)
    {
        Server().SaveSystemSMSSettings(TProcParams()
                                           .Add("PProviderID", 1)
                                           .Add("PProvider", provider)
                                           .Add("PEnabled", true)
                                           .Add("PUsername", "bob")
                                           .Add("PPassword", "s3cret-pw")
                                           .Add("PHTTPAPIID", "77")
                                           .Add("PSenderID", "Desk")
                                           .Add("PCallbackPort", "")
                                           .Add("PGatewayURL", stub->Url("/http/sendmsg")));
    }
};

// Two of the five entries remain: the refused one and the one for another channel. The entry
// without numbers leaves the queue without a request, and the text for two numbers makes two,
// which gives four bodies.
TEST_F(SMSEndToEnd, DeliveredEntriesLeaveTheQueueAndFailedOnesStay)
{
    SaveGateway("Clickatell");
    SaveOrvaletSettings(true, false, "<caller> <calldetails>: <message>", "<subject> - <message>");
    int accepted = QueuePhone(1, "Ann Lee", "Call me", "+15551234\r\n");
    int refused = QueuePhone(1, "Bob", "Urgent", "+15559999");
    int noNumbers = QueuePhone(1, "Cy", "x", "");
    int text = QueueText(1, "Lunch", "At 1 & 2", "+15551234\r\n+15554321\r\n");
    int pushover = QueueText(4, "Other channel", "x", "iphone");
    // The listed answers are used first, one per request, and the first argument answers the rest:
    // request 1 is accepted, request 2 refused, requests 3 and 4 accepted.
    stub->SetAnswers(TStubAnswer::Text("ID: 1"),
                     {TStubAnswer::Text("ID: 1"), TStubAnswer::Text("ERR: 105, Invalid Destination Address")});

    // A refused message does not change the result of the run, which is still 0; the failure shows
    // in the queue and the logs.
    ASSERT_EQ(RunOnce(), 0) << AllLogText();

    EXPECT_EQ(Bodies(), (std::vector<std::string>{
                            "api_id=77&user=bob&password=s3cret-pw&to=%2B15551234"
                            "&text=Ann+Lee+%26Phoned%3A+Call+me%0D%0A&from=Desk&mo=1",
                            "api_id=77&user=bob&password=s3cret-pw&to=%2B15559999"
                            "&text=Bob+%26Phoned%3A+Urgent%0D%0A&from=Desk&mo=1",
                            "api_id=77&user=bob&password=s3cret-pw&to=%2B15551234"
                            "&text=Lunch+-+At+1+%26+2%0D%0A&from=Desk&mo=1",
                            "api_id=77&user=bob&password=s3cret-pw&to=%2B15554321"
                            "&text=Lunch+-+At+1+%26+2%0D%0A&from=Desk&mo=1"}));
    EXPECT_EQ(QueuedIDs(), (std::vector<int>{refused, pushover}));
    const std::string logs = AllLogText();
    EXPECT_EQ(logs.find("s3cret"), std::string::npos) << "no log holds the password";
    // The log joins URL and body with nothing between them, so the expected text does too.
    EXPECT_NE(logs.find("SMS Request: " + stub->Url("/http/sendmsg") + "api_id=77&user=bob&password=********&"),
              std::string::npos);
    EXPECT_NE(logs.find("ERROR (E804): The gateway refused the message: ERR: 105, Invalid Destination Address"),
              std::string::npos);
    // The count is taken over queued entries, so it includes the one without numbers: three
    // counted, two sent.
    EXPECT_NE(logs.find("There are 3 phone messages to process via SMS."), std::string::npos);
    (void)accepted;
    (void)noNumbers;
    (void)text;
}

// A failed last batch keeps the delivered entries out of later cycles: the
// next run sends only what failed.
TEST_F(SMSEndToEnd, NextCycleSendsOnlyWhatFailed)
{
    SaveGateway("SMS Global");
    SaveOrvaletSettings(true, false, "<caller>", "<message>");
    QueuePhone(1, "Ann", "x", "+1555");
    int failed = QueueText(1, "S", "Hello", "+1666");
    // The phone entry is posted first and takes the accepted answer; the text entry then gets the
    // 500.
    stub->SetAnswers(TStubAnswer::Text("down", 500), {TStubAnswer::Text("OK: 0; Sent queued message ID: 9")});

    ASSERT_EQ(RunOnce(), 0);
    EXPECT_EQ(Bodies().size(), 2u);
    EXPECT_EQ(QueuedIDs(), std::vector<int>{failed});

    // Drops the first run's requests, so Bodies() below shows the second run alone.
    stub->Reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the back-off is a second here
    ASSERT_EQ(RunOnce(), 0);
    EXPECT_EQ(Bodies(), std::vector<std::string>{"from=Desk&user=bob&password=s3cret-pw&to=%2B1666&text=Hello%0D%0A"});
    EXPECT_TRUE(QueuedIDs().empty());
    EXPECT_EQ(Server().Sql("SELECT count(*) AS n FROM \"AutoForwardQueue\"").AsInteger("n"), 0);
}

}  // namespace
