// Bad input on the SMS and Pushover channels, end to end: queued in the
// stand-in Quorvel 5 Server, one `Orvalet6 --run-once`, a stub for the gateway
// and for Pushover. Each case ends delivered as the templates say, with
// nothing left in the queue and nothing crashed.
#include <algorithm>

#include "tests/badinput/BadInputSupport.h"
#include "tests/support/ShortMessageEndToEnd.h"

namespace {

class ShortMessageBadInput : public ShortMessageEndToEnd {
protected:
    void SetUp() override
    {
        ShortMessageEndToEnd::SetUp();
        // The provider name must be one that the SMS module knows, and the path in the gateway URL
        // must stay the one ReadRequests looks for, or SMS requests would be counted as Pushover
        // ones.
        Server().SaveSystemSMSSettings(TProcParams()
                                           .Add("PProviderID", 1)
                                           .Add("PProvider", "Clickatell")
                                           .Add("PEnabled", true)
                                           .Add("PUsername", "desk")
                                           .Add("PPassword", "pw")
                                           .Add("PHTTPAPIID", "31")
                                           .Add("PSenderID", "")
                                           .Add("PCallbackPort", "")
                                           .Add("PGatewayURL", stub->Url("/http/sendmsg")));
        Server().SaveSystemPushoverSettings(
            TProcParams().Add("PActive", true).Add("PApplicationKey", "app-token").Add("PUserKey", "user-key"));
        // The gateway gets this Pushover-style answer as well. It has no line starting with
        // "ERR:", so it must count as delivered there too, or the entries would not leave the
        // queue.
        stub->SetAnswers(TStubAnswer::Json(R"({"status":1,"request":"bad-input"})"));
    }

    int QueuePhoneMessage(int method, const std::string& text, const std::string& addresses,
                          const std::string& subject = "Call")
    {
        return QueueBadInputPhone(Server(), method, text, addresses, subject);
    }

    // The requests to the gateway and to Pushover, in the order sent.
    void ReadRequests()
    {
        sms.clear();
        push.clear();
        // Any path other than the gateway's lands in `push`, so a stray request shows up as a
        // wrong count there. Order is kept within each list, but not between the two.
        for (auto& r : stub->Requests())
            (r.Path == "/http/sendmsg" ? sms : push).push_back(std::move(r));
    }

    // The run ended well and left nothing queued.
    void RunAndExpectAnEmptyQueue()
    {
        // On failure this leaves only the helper and ReadRequests does not run. The lists stay
        // empty, and the size checks in each test end the case.
        ASSERT_EQ(RunOnce(), 0) << AllLogText();
        EXPECT_TRUE(QueuedIDs().empty()) << AllLogText();
        // Counts the rows of the table itself, so an entry left behind in whatever state fails the
        // case.
        EXPECT_EQ(Server().Sql("SELECT count(*) AS n FROM \"AutoForwardQueue\"").AsInteger("n"), 0);
        ReadRequests();
    }

    std::vector<TStubRequest> sms;
    std::vector<TStubRequest> push;
};

TEST_F(ShortMessageBadInput, TemplatesThatAreNotUtf8AreReadAsWindows1252)
{
    // "Café – <caller>" and "“<message>”" in Windows-1252.
    SaveOrvaletSettings(true, true, "Caf\xe9 \x96 <caller>", "\x93<message>\x94");
    // The caller is already UTF-8 while the template is not, so the template has to be converted
    // before values go in. Converting the finished text would turn the two bytes of ë into "Ã«".
    QueuePhone(1, "Zo\xc3\xab", "x", "+1555");
    QueuePhone(4, "Zo\xc3\xab", "x", "phone");
    QueueText(1, "S", "hello", "+1555");
    QueueText(4, "S", "hello", "phone");

    RunAndExpectAnEmptyQueue();

    const std::string phone = "Caf\xc3\xa9 \xe2\x80\x93 Zo\xc3\xab\r\n";
    const std::string text = "\xe2\x80\x9chello\xe2\x80\x9d\r\n";
    ASSERT_EQ(sms.size(), 2u);
    EXPECT_EQ(FormValue(sms[0].Body, "text"), phone);
    EXPECT_EQ(FormValue(sms[1].Body, "text"), text);
    ASSERT_EQ(push.size(), 2u);
    EXPECT_EQ(FormValue(push[0].Body, "message"), phone);
    EXPECT_EQ(FormValue(push[1].Body, "message"), text);
}

TEST_F(ShortMessageBadInput, TenMegabyteMessageText)
{
    SaveOrvaletSettings(true, true, "<message>", "<message>");
    const std::string big = TenMegabyteText();
    QueueText(1, "Big", big, "+1555");
    QueueText(4, "Big", big, "phone");

    RunAndExpectAnEmptyQueue();

    ASSERT_EQ(sms.size(), 1u);
    EXPECT_TRUE(FormValue(sms[0].Body, "text") == big + "\r\n") << "the whole text goes to the gateway";
    ASSERT_EQ(push.size(), 1u);
    // The limit counts characters, not bytes: the repeated piece has 18 characters in 21 bytes, so
    // a cut at 500 bytes would come out shorter and could split a character. The closing CR LF
    // falls beyond the cut.
    EXPECT_EQ(FormValue(push[0].Body, "message"), FirstCharacters(big, 500));
}

TEST_F(ShortMessageBadInput, TwoHundredAddressLines)
{
    SaveOrvaletSettings(true, true, "<caller>", "<message>");
    std::string numbers, devices;
    for (int i = 0; i < 200; ++i) {
        // Gives +15551000 to +15551199. The line end after the last one must not produce a 201st
        // request, and the same goes for the devices.
        numbers += "+1555" + std::to_string(1000 + i) + "\r\n";
        devices += "device" + std::to_string(i) + "\r\n";
    }
    QueuePhone(1, "Ann", "x", numbers);
    QueuePhone(4, "Ann", "x", devices);
    QueueText(4, "S", "hello", devices);

    RunAndExpectAnEmptyQueue();

    ASSERT_EQ(sms.size(), 200u) << "one request per number";
    ASSERT_EQ(push.size(), 400u) << "phone and text messages alike go to each device on its own";
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(FormValue(sms[i].Body, "to"), "+1555" + std::to_string(1000 + i));
        EXPECT_EQ(FormValue(push[i].Body, "device"), "device" + std::to_string(i));
        // The phone entry was queued before the text entry, so its requests take places 0 to 199
        // and those of the text message 200 to 399: device0 is at push[0] and again at push[200].
        EXPECT_EQ(FormValue(push[200 + i].Body, "device"), "device" + std::to_string(i));
    }
}

TEST_F(ShortMessageBadInput, LineBreaksInAddressesAndSubjects)
{
    SaveOrvaletSettings(true, true, "<caller>: <subject>", "<subject>: <message>");
    // One entry with three kinds of line end gives sms[0] to sms[2]; the text message queued later
    // is therefore sms[3]. On Pushover the two devices come first and the text message is push[2].
    QueuePhone(1, "Ann", "x", "+1555\r+1666\n+1777\r\n");
    QueuePhone(4, "Ann", "x", "iphone\ripad\n");
    QueueText(1, "Line one\r\nLine two", "body", "+1555");
    QueueText(4, "Line one\r\nLine two", "body", "iphone");

    RunAndExpectAnEmptyQueue();

    ASSERT_EQ(sms.size(), 4u) << "CR, LF and CR LF each end a number; one request per number";
    EXPECT_EQ(FormValue(sms[0].Body, "to"), "+1555");
    EXPECT_EQ(FormValue(sms[1].Body, "to"), "+1666");
    EXPECT_EQ(FormValue(sms[2].Body, "to"), "+1777");
    // Unlike in a mail subject, the line break is kept here: the subject is part of a form value,
    // and so is the Pushover title checked below.
    EXPECT_EQ(FormValue(sms[3].Body, "text"), "Line one\r\nLine two: body\r\n");
    ASSERT_EQ(push.size(), 3u);
    EXPECT_EQ(FormValue(push[0].Body, "device"), "iphone");
    EXPECT_EQ(FormValue(push[1].Body, "device"), "ipad");
    EXPECT_EQ(FormValue(push[2].Body, "title"), "Line one\r\nLine two");
}

TEST_F(ShortMessageBadInput, LabelCaptionsHoldingTags)
{
    // The captions also hold a tag in capitals and an ampersand. The ampersand has to be encoded
    // in the form body, since a raw one would end the value and cut the text after "<CALLER> ".
    Server().SaveLabel("PhonedLabel", "<phone> <CALLER> &Phoned <message> <calldetails>");
    Server().SaveLabel("PleasePhoneLabel", "<callaction>!<sender>");
    SaveOrvaletSettings(true, true, "<caller>|<calldetails>|<callaction>|<phone>", "<message>");
    QueuePhoneMessage(1, "hi", "+1555");
    QueuePhoneMessage(4, "hi", "phone");

    RunAndExpectAnEmptyQueue();

    // A caption is text like any value: the tags it holds stay as typed.
    const std::string expected = "Ann|<phone> <CALLER> &Phoned <message> <calldetails>|<callaction>!<sender>|555\r\n";
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(FormValue(sms[0].Body, "text"), expected);
    ASSERT_EQ(push.size(), 1u);
    EXPECT_EQ(FormValue(push[0].Body, "message"), expected);
}

TEST_F(ShortMessageBadInput, NullInEveryNullableColumn)
{
    SaveOrvaletSettings(true, true, "[<caller>|<company>|<phone>|<subject>|<date>|<time>|<message>|<sender>]",
                        "[<subject>|<date>|<time>|<message>|<sender>]");
    // Queues eight entries: two messages, two channels, each with and without an address. The four
    // without one send nothing, yet must leave the queue as well.
    QueueMessagesWithNulls(Server(), {1, 4});

    RunAndExpectAnEmptyQueue();

    ASSERT_EQ(sms.size(), 2u) << "the entries that have numbers";
    // Eight tags leave seven bars and five tags leave four: a NULL renders as nothing, with no
    // placeholder text, and the message is still sent.
    EXPECT_EQ(FormValue(sms[0].Body, "text"), "[|||||||]\r\n");
    EXPECT_EQ(FormValue(sms[1].Body, "text"), "[||||]\r\n");
    ASSERT_EQ(push.size(), 2u);
    EXPECT_EQ(FormValue(push[0].Body, "message"), "[|||||||]\r\n");
    EXPECT_EQ(push[0].Body.find("&title="), std::string::npos) << "no subject, no title";
    EXPECT_EQ(FormValue(push[1].Body, "message"), "[||||]\r\n");
    const std::string logs = AllLogText();
    EXPECT_NE(logs.find("Unable to send SMS message because there are no mobile/cell phone numbers!"),
              std::string::npos);
    EXPECT_NE(logs.find("ERROR (E702): Unable to send Pushover message because there are no devices!"),
              std::string::npos);
    // This line has its code without parentheses, so the search for "ERROR (E" in the loop below
    // passes over it.
    EXPECT_NE(logs.find("ERROR E704: Unable to send Pushover message because there are no devices!"),
              std::string::npos);
    for (const auto& line : SplitLines(logs)) {
        // Of the codes in parentheses only E702 may appear, so the SMS line about missing numbers
        // must come without such a code, and no failed post or batch may have been logged with
        // one.
        if (line.find("ERROR (E") != std::string::npos) {
            EXPECT_NE(line.find("ERROR (E702)"), std::string::npos) << "no other error: " << line;
        }
    }
}

}  // namespace
