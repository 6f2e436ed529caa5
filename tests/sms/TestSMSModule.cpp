// The SMS module with an in-memory data module and a local gateway stub:
// provider choice, configuration, main-log lines, marking and the outcome.
#include <gtest/gtest.h>

#include "service/sms/SMSModule.h"
#include "tests/support/HttpStub.h"
#include "tests/support/ShortMessageTestSupport.h"

namespace {

// Drives one TdmSMS over queues held in memory, with its settings taken from Global. A test stores
// rows in data.Queues under one of these two names, calls the matching Process method, then reads
// the stub's requests, the marks in data and the logs. Global is read when a batch runs and not
// when the module is built, so a test can change the provider or a template after SetUp.
// ProcessingSuccessful carries the outcome from one batch to the next.
const char* kPhoneQueue = "GetAutoForwardSMSPhoneMessages";
const char* kTextQueue = "GetAutoForwardSMSTextMessages";

class SMSModuleTest : public ShortMessageTest {
protected:
    void SetUp() override
    {
        ShortMessageTest::SetUp();
        Global.SMSSettings.Provider = "Clickatell";
        Global.SMSSettings.Username = "bob";
        Global.SMSSettings.Password = "pw";
        Global.SMSSettings.HTTPAPIID = "77";
        Global.SMSSettings.SenderID = "Desk";
        Global.SMSSettings.GatewayURL = stub->Url("/sms");
        Global.SMSPhoneMessageTemplate = WriteTemplate("phone.template", "<caller>: <calldetails>");
        Global.SMSTextMessageTemplate = WriteTemplate("text.template", "<message>");
        Global.MessageLabels.Phoned = "&Phoned";
        module = std::make_unique<TdmSMS>(data);
    }

    // Declared before the module, which works on it, so that it is destroyed after the module.
    TMemoryDataModule data;
    std::unique_ptr<TBatchChannelModule> module;
};

// The template gives "Ann Lee: &Phoned". The label's ampersand is sent as %26, so it cannot start
// a new form field, and a CR LF follows the rendered text.
TEST_F(SMSModuleTest, PhoneBatchSendsWithTheSettingsAndMarksTheDeliveredEntries)
{
    TPhoneRow row;
    row.AutoForwardID = 9;
    data.Queues[kPhoneQueue] = PhoneQueue({row});
    module->ProcessPhoneMessages();

    // For a single entry the count line names neither the kind of message nor the channel, unlike
    // the plural line in the text test.
    EXPECT_EQ(MainLog(), (std::vector<std::string>{"There is 1 message to process.", "Processing SMS phone messages...",
                                                   "Finished processing SMS phone messages."}));
    ASSERT_EQ(stub->Requests().size(), 1u);
    EXPECT_EQ(stub->Requests()[0].Body,
              "api_id=77&user=bob&password=pw&to=%2B15550001&text=Ann+Lee%3A+%26Phoned%0D%0A&from=Desk&mo=1");
    EXPECT_EQ(data.Marks[TDeliveryChannel::SMS], std::vector<TMessageList>{{"9"}});
    EXPECT_TRUE(module->ProcessingSuccessful);
}

TEST_F(SMSModuleTest, TextBatchUsesTheSameAccountAndNoLabels)
{
    // SetUp has already built the module with Clickatell in the settings; the changed name still
    // takes effect because the provider is chosen per batch.
    Global.SMSSettings.Provider = "SMS Global";
    TTextRow a, b;
    a.AutoForwardID = 3;
    b.AutoForwardID = 4;
    data.Queues[kTextQueue] = TextQueue({a, b});
    module->ProcessTextMessages();

    EXPECT_EQ(MainLog(), (std::vector<std::string>{"There are 2 text messages to process via SMS.",
                                                   "Processing SMS text messages...",
                                                   "Finished processing SMS text messages."}));
    ASSERT_EQ(stub->Requests().size(), 2u);
    // This gateway's request has neither api_id nor mo, though HTTPAPIID is set in SetUp.
    EXPECT_EQ(stub->Requests()[1].Body, "from=Desk&user=bob&password=pw&to=%2B15550001&text=At+noon%0D%0A");
    EXPECT_EQ(data.Marks[TDeliveryChannel::SMS], (std::vector<TMessageList>{{"3", "4"}})) << "the entries that went out, in one group";
}

struct TProviderCase {
    std::string Provider;
    std::string BodyStart;  // empty: no provider, nothing sent
};

// Names are compared with case and spacing, so "clickatell" and "SMSGlobal" are refused.
// "Clickatel" with one l is accepted as a second spelling and must stay so.
TEST_F(SMSModuleTest, ProviderChoiceIsExact)
{
    const TProviderCase cases[] = {
        {"Clickatell", "api_id=77&"}, {"Clickatel", "api_id=77&"}, {"SMS Global", "from=Desk&"},
        {"clickatell", ""},           {"SMSGlobal", ""},           {"", ""},
    };
    for (const auto& c : cases) {
        stub->Reset();
        // Emptied so that the check below shows whether this pass opened a queue. An unsupported
        // provider has to be noticed before that, leaving the entries untouched.
        data.Opened.clear();
        // The main log is compared whole, so lines of an earlier pass would break the comparison.
        std::filesystem::remove(Global.ActivityLogFilename);
        CloseLogFiles();  // as at the end of a cycle: a deleted log is noticed within a second otherwise
        Global.SMSSettings.Provider = c.Provider;
        data.Queues[kPhoneQueue] = PhoneQueue({TPhoneRow{}});
        module->ProcessPhoneMessages();
        auto requests = stub->Requests();
        if (c.BodyStart.empty()) {
            EXPECT_TRUE(requests.empty()) << c.Provider;
            EXPECT_TRUE(data.Opened.empty()) << c.Provider;
            EXPECT_EQ(MainLog(), std::vector<std::string>{"ERROR (E403): The SMS provider \"" + c.Provider +
                                                          "\" is not supported; no SMS messages were sent."});
        } else {
            ASSERT_EQ(requests.size(), 1u) << c.Provider;
            // rfind with position 0 can match at the start alone, which makes this a prefix test.
            EXPECT_EQ(requests[0].Body.rfind(c.BodyStart, 0), 0u) << c.Provider;
        }
    }
}

// Entry 1 takes the listed refusal and entry 2 the default answer. So 2 is marked and 1 stays
// queued, while the single failure makes the whole batch unsuccessful.
TEST_F(SMSModuleTest, FailedEntryStaysQueuedAndTheBatchIsUnsuccessful)
{
    stub->SetAnswers(TStubAnswer::Text("ID: 1"), {TStubAnswer::Text("ERR: 301, No credit left")});
    TPhoneRow a, b;
    a.AutoForwardID = 1;
    b.AutoForwardID = 2;
    data.Queues[kPhoneQueue] = PhoneQueue({a, b});
    module->ProcessPhoneMessages();
    EXPECT_EQ(data.Marks[TDeliveryChannel::SMS], std::vector<TMessageList>{{"2"}});
    EXPECT_FALSE(module->ProcessingSuccessful);
    // A refusal writes two lines: the gateway's answer under the provider's code, then E900 with
    // the entry and the number it was meant for.
    EXPECT_EQ(ErrorLog(), (std::vector<std::string>{
                              "ERROR (E804): The gateway refused the message: ERR: 301, No credit left",
                              "ERROR (E900): AutoForwardID: 1 - SMS to +15550001 held: ERR: 301, No credit left"}));
}

// An entry with nobody to send to counts as done and not as failed. Left unmarked, it would stay
// in the queue and come up again in later cycles.
TEST_F(SMSModuleTest, EntriesWithoutNumbersAreMarkedSoTheyLeaveTheQueue)
{
    TPhoneRow a, b;
    a.AutoForwardID = 5;
    a.Addresses = "";
    b.AutoForwardID = 6;
    b.Addresses = "";
    data.Queues[kPhoneQueue] = PhoneQueue({a, b});
    module->ProcessPhoneMessages();
    EXPECT_TRUE(stub->Requests().empty());
    EXPECT_EQ(data.Marks[TDeliveryChannel::SMS], (std::vector<TMessageList>{{"5", "6"}}));
    EXPECT_TRUE(module->ProcessingSuccessful);
}

TEST_F(SMSModuleTest, MissingTemplateRunsNoBatchAndKeepsTheEarlierOutcome)
{
    data.Queues[kPhoneQueue] = PhoneQueue({TPhoneRow{}});
    // Sets the outcome to true and leaves one request and one group of marks, which the checks
    // after the second batch build on.
    module->ProcessPhoneMessages();
    ASSERT_TRUE(module->ProcessingSuccessful);

    // No file is written under this name, so loading the template fails.
    Global.SMSTextMessageTemplate = (dir / "gone.template").string();
    data.Queues[kTextQueue] = TextQueue({TTextRow{}});
    module->ProcessTextMessages();
    EXPECT_TRUE(module->ProcessingSuccessful);
    // The one request is from the phone batch, so the text batch sent nothing; the single group of
    // marks below says the same.
    EXPECT_EQ(stub->Requests().size(), 1u);
    EXPECT_EQ(data.Marks[TDeliveryChannel::SMS].size(), 1u);
    auto main = MainLog();
    // The count, start and finish lines are written even though no message is tried; the reason is
    // found in the processor log.
    EXPECT_EQ(std::vector<std::string>(main.end() - 3, main.end()),
              (std::vector<std::string>{"There is 1 message to process.", "Processing SMS text messages...",
                                        "Finished processing SMS text messages."}));
    EXPECT_TRUE(Contains(ProcessorLog(),
                         "ERROR (E801): Unable to load SMS message template: " + (dir / "gone.template").string()));
}

// Every stored account field the gateway takes, with a value of its own,
// arrives in the request: settings record -> Global -> provider -> request.
TEST_F(SMSModuleTest, EveryStoredAccountSettingReachesTheRequest)
{
    // The values differ from one another and from those in SetUp, so a swapped field or a leftover
    // setting would show in the body.
    struct TCase {
        std::string Provider;
        std::string Body;
    };
    const TCase cases[] = {
        {"Clickatell", "api_id=relay-api&user=relay-user&password=relay-pw&to=%2B15550001"
                       "&text=Ann+Lee%3A+%26Phoned%0D%0A&from=Relay+Desk&mo=1"},
        {"SMS Global", "from=Relay+Desk&user=relay-user&password=relay-pw&to=%2B15550001"
                       "&text=Ann+Lee%3A+%26Phoned%0D%0A"},
    };
    for (const auto& c : cases) {
        stub->Reset();
        TSMSSettings account;
        account.Provider = c.Provider;
        account.Username = "relay-user";
        account.Password = "relay-pw";
        account.HTTPAPIID = "relay-api";
        account.SenderID = "Relay Desk";
        account.GatewayURL = stub->Url("/relay-gateway");
        TOrvaletSettings own = ClearedOrvaletSettings();
        // Carried over from Global because the copy below loads the settings from this otherwise
        // cleared record.
        own.SMSPhoneMessageTemplate = Global.SMSPhoneMessageTemplate;
        CopyLoadedSettings(own, {}, account, {});
        // Set after the copy, so that the label in the expected bodies holds whatever the copy
        // does to Global.
        Global.MessageLabels.Phoned = "&Phoned";
        data.Queues[kPhoneQueue] = PhoneQueue({TPhoneRow{}});
        module->ProcessPhoneMessages();
        auto requests = stub->Requests();
        ASSERT_EQ(requests.size(), 1u) << c.Provider;
        EXPECT_EQ(requests[0].Path, "/relay-gateway") << c.Provider;
        EXPECT_EQ(requests[0].Body, c.Body) << c.Provider;
    }
}

}  // namespace
