// The Pushover channel end to end: messages queued in the stand-in Quorvel 5
// Server, one `Orvalet6 --run-once`, a local stand-in for the message API.
#include "tests/support/ShortMessageEndToEnd.h"

namespace {

class PushoverEndToEnd : public ShortMessageEndToEnd {
protected:
    void SetUp() override
    {
        ShortMessageEndToEnd::SetUp();
        // These two keys come back as token and user in every body the tests expect, which shows
        // that they are read from the server's settings.
        Server().SaveSystemPushoverSettings(
            TProcParams().Add("PActive", true).Add("PApplicationKey", "app-token").Add("PUserKey", "user-key"));
        // The first template is for phone messages and the second for text messages. "Ann Lee",
        // "&Phoned" and "Call me" thus become "Ann Lee &Phoned: Call me", followed by a line end.
        SaveOrvaletSettings(false, true, "<caller> <calldetails>: <message>", "<message>");
    }
};

TEST_F(PushoverEndToEnd, DeliveredEntriesLeaveTheQueueAndFailedOnesStay)
{
    int twoDevices = QueuePhone(4, "Ann Lee", "Call me", "iphone\r\nipad\r\n");
    int refused = QueuePhone(4, "Bob", "x", "old-phone");
    int text = QueueText(4, "Lunch", "At 1", "iphone\r\nipad");
    int sms = QueueText(1, "Other channel", "x", "+1555");
    const auto accepted = TStubAnswer::PushoverAccepted("e2e-req");
    stub->SetAnswers(accepted, {accepted, accepted,
                                TStubAnswer::Json(R"({"status":0,"errors":["device name is not valid"]})", 400)});

    ASSERT_EQ(RunOnce(), 0) << AllLogText();

    auto requests = stub->Requests();
    ASSERT_EQ(requests.size(), 5u);
    for (const auto& r : requests)
        EXPECT_EQ(r.Path, "/1/messages.json");
    EXPECT_EQ(Bodies(), (std::vector<std::string>{
                            "token=app-token&user=user-key&message=Ann+Lee+%26Phoned%3A+Call+me%0D%0A"
                            "&title=Call+from+Ann+Lee&device=iphone",
                            "token=app-token&user=user-key&message=Ann+Lee+%26Phoned%3A+Call+me%0D%0A"
                            "&title=Call+from+Ann+Lee&device=ipad",
                            "token=app-token&user=user-key&message=Bob+%26Phoned%3A+x%0D%0A"
                            "&title=Call+from+Bob&device=old-phone",
                            "token=app-token&user=user-key&message=At+1%0D%0A&title=Lunch&device=iphone",
                            "token=app-token&user=user-key&message=At+1%0D%0A&title=Lunch&device=ipad"}));
    EXPECT_EQ(QueuedIDs(), (std::vector<int>{refused, sms}));
    const std::string logs = AllLogText();
    EXPECT_NE(logs.find("device name is not valid"), std::string::npos);
    EXPECT_NE(logs.find("Pushover request ID: e2e-req"), std::string::npos);
    EXPECT_NE(logs.find("There are 2 phone messages to process via Pushover."), std::string::npos);
    (void)twoDevices;
    (void)text;
}

TEST_F(PushoverEndToEnd, MalformedAnswerKeepsTheTextMessageQueued)
{
    int phone = QueuePhone(4, "Ann", "x", "iphone");
    int text = QueueText(4, "S", "Hello", "iphone");
    stub->SetAnswers(TStubAnswer::Json(R"({"status":)"), {TStubAnswer::PushoverAccepted("e2e-req")});

    ASSERT_EQ(RunOnce(), 0);
    EXPECT_EQ(Bodies().size(), 2u);
    EXPECT_EQ(QueuedIDs(), std::vector<int>{text});
    EXPECT_NE(AllLogText().find("Pushover gave an unexpected answer (HTTP 200): {\"status\":"), std::string::npos);

    stub->Reset();
    stub->SetAnswers(TStubAnswer::PushoverAccepted("e2e-req"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the back-off is a second here
    ASSERT_EQ(RunOnce(), 0);
    EXPECT_EQ(Bodies(), std::vector<std::string>{"token=app-token&user=user-key&message=Hello%0D%0A&title=S&device=iphone"});
    EXPECT_TRUE(QueuedIDs().empty());
    (void)phone;
}

}  // namespace
