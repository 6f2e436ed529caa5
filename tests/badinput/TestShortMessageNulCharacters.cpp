// NUL characters in queued rows (the stand-in server's text columns cannot
// hold them, the real Quorvel database can): the SMS and Pushover modules
// over an in-memory queue and a local stub. Every byte of a value reaches the
// peer, encoded; nothing is cut at the NUL.
#include <gtest/gtest.h>

#include "tests/badinput/BadInputSupport.h"
#include "service/pushover/PushoverModule.h"
#include "service/sms/SMSModule.h"
#include "tests/support/HttpStub.h"
#include "tests/support/ShortMessageTestSupport.h"

namespace {

using namespace std::string_literals;

// Both modules talk to the same stub, so requests and log text can be checked in one place. A test
// fills data.Queues under the name of the query a module asks for, runs the module, then reads
// data.Marks to see which rows were marked.
class NulCharacters : public ShortMessageTest {
protected:
    void SetUp() override
    {
        ShortMessageTest::SetUp();
        // One answer serves both modules: the SMS test expects its rows to be marked on this JSON
        // as well.
        stub->SetAnswers(TStubAnswer::Json(R"({"status":1,"request":"nul"})"));
        LocalSettings().Set("pushover_api_url", stub->Url("/1/messages.json"));
        Global.SMSSettings.Provider = "Clickatell";
        Global.SMSSettings.Username = "desk";
        Global.SMSSettings.Password = "pw";
        Global.SMSSettings.GatewayURL = stub->Url("/sms");
        Global.DetailedLog = true;  // every request in the SMS log too
        Global.LogSMSRequests = true;
        Global.PushoverSettings.ApplicationKey = "app";
        Global.PushoverSettings.UserKey = "usr";
        const std::string phone = WriteTemplate("phone.template", "<caller>: <message>");
        const std::string text = WriteTemplate("text.template", "<subject>: <message>");
        Global.SMSPhoneMessageTemplate = Global.PushoverPhoneMessageTemplate = phone;
        Global.SMSTextMessageTemplate = Global.PushoverTextMessageTemplate = text;
    }

    TMemoryDataModule data;
};

TEST_F(NulCharacters, ReachTheGatewayEncoded)
{
    TPhoneRow phone;
    phone.AutoForwardID = 1;
    // The s suffix takes the literal at its full length. As a plain C string the value would end
    // at "+1555" and the test would hold no NUL at all.
    phone.Addresses = "+1555\0+1666\r\n"s;
    phone.Caller = "Ann\0Lee"s;
    phone.PlainText = "call\0back"s;
    TTextRow text;
    text.AutoForwardID = 2;
    text.Subject = "Sub\0ject"s;
    text.PlainText = "x"s;
    data.Queues["GetAutoForwardSMSPhoneMessages"] = PhoneQueue({phone});
    data.Queues["GetAutoForwardSMSTextMessages"] = TextQueue({text});
    auto module = std::make_unique<TdmSMS>(data);
    module->ProcessPhoneMessages();
    module->ProcessTextMessages();

    auto requests = stub->Requests();
    ASSERT_EQ(requests.size(), 2u) << AllLogText();
    EXPECT_EQ(FormValue(requests[0].Body, "to"), "+1555\0+1666"s) << "the number alone, without a line end";
    // The template "<caller>: <message>" gives "Ann\0Lee", ": " and "call\0back"; the line end
    // after them is in neither the row nor the template string.
    EXPECT_EQ(FormValue(requests[0].Body, "text"), "Ann\0Lee: call\0back\r\n"s);
    EXPECT_EQ(FormValue(requests[1].Body, "text"), "Sub\0ject: x\r\n"s);
    // One list per Process call, in call order: the phone row 1 first, then the text row 2.
    EXPECT_EQ(data.Marks[TDeliveryChannel::SMS], (std::vector<TMessageList>{{"1"}, {"2"}}));
    // Detailed and request logging are on, so this also covers the logged requests.
    EXPECT_EQ(AllLogText().find('\0'), std::string::npos) << "no raw NUL in a log";
}

TEST_F(NulCharacters, ReachPushoverEncoded)
{
    TPhoneRow phone;
    phone.AutoForwardID = 1;
    phone.Addresses = "ipad\r\n"s;
    phone.Subject = "Sub\0ject"s;
    phone.PlainText = "call\0back"s;
    TTextRow text;
    text.AutoForwardID = 2;
    // Here the NUL is in the device name itself, unlike in the phone row, where it is only in the
    // subject and the text.
    text.Addresses = "ipad\0old"s;
    text.Subject = "Sub\0ject"s;
    data.Queues["GetAutoForwardPushoverPhoneMessages"] = PhoneQueue({phone});
    data.Queues["GetAutoForwardPushoverTextMessages"] = TextQueue({text});
    auto module = std::make_unique<TdmPushover>(data);
    module->ProcessPhoneMessages();
    module->ProcessTextMessages();

    auto requests = stub->Requests();
    ASSERT_EQ(requests.size(), 1u) << "a device name with a NUL is no device: no request" << AllLogText();
    EXPECT_EQ(FormValue(requests[0].Body, "device"), "ipad"s);
    EXPECT_EQ(FormValue(requests[0].Body, "title"), "Sub\0ject"s);
    // The test sets no Caller, so "Ann Lee" comes from the support code's defaults.
    EXPECT_EQ(FormValue(requests[0].Body, "message"), "Ann Lee: call\0back\r\n"s);
    // Exactly one list: the run over the text queue adds none, not even an empty one.
    EXPECT_EQ(data.Marks[TDeliveryChannel::Pushover], (std::vector<TMessageList>{{"1"}})) << "the held entry stays queued";
    // The doubled backslash stands for the four characters \x00, which the log shows in place of
    // the NUL byte.
    EXPECT_NE(AllLogText().find("ERROR (E900): AutoForwardID: 2 - Pushover to ipad\\x00old held: "),
              std::string::npos)
        << AllLogText();
    EXPECT_EQ(AllLogText().find('\0'), std::string::npos) << "no raw NUL in a log";
}

}  // namespace
